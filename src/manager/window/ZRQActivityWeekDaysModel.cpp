#include "manager/window/ZRQActivityWeekDaysModel.h"

namespace {
constexpr int daysInWeek = 7;
}

ZRQActivityWeekDaysModel::ZRQActivityWeekDaysModel()
    : QAbstractListModel(nullptr), dayFlags(daysInWeek, false)
{
    retranslate();
}

void ZRQActivityWeekDaysModel::retranslate()
{
    beginResetModel();
    dayNames = QStringList{
        tr("Mon", "A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters."),
        tr("Tue", "A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters."),
        tr("Wed", "A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters."),
        tr("Thu", "A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters."),
        tr("Fri", "A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters."),
        tr("Sat", "A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters."),
        tr("Sun", "A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters."),
    };
    endResetModel();
}

int ZRQActivityWeekDaysModel::rowCount(const QModelIndex &) const
{
    return dayNames.size();
}

QVariant ZRQActivityWeekDaysModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= dayNames.size())
        return {};
    switch (role) {
    case StatusRole:
        return static_cast<std::size_t>(index.row()) < dayFlags.size()
                   ? QVariant(bool(dayFlags[static_cast<std::size_t>(index.row())]))
                   : QVariant();
    case SizeRole:
        return dayNames.size();
    case DayRole:
        return dayNames.at(index.row());
    default:
        return {};
    }
}

bool ZRQActivityWeekDaysModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != StatusRole || index.row() < 0
        || static_cast<std::size_t>(index.row()) >= dayFlags.size())
        return false;
    dayFlags[static_cast<std::size_t>(index.row())] = value.toBool();
    // Also when the flag did not change: the day button shows the model's value again.
    emit dataChanged(index, index, {StatusRole});
    return true;
}

QHash<int, QByteArray> ZRQActivityWeekDaysModel::roleNames() const
{
    return {{DayRole, "day"}, {StatusRole, "status"}, {SizeRole, "size"}};
}

void ZRQActivityWeekDaysModel::setDays(const std::vector<bool> &flags)
{
    if (flags.size() == dayFlags.size())
        dayFlags = flags;
}
