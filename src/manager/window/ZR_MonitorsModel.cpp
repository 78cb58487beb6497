#include "manager/window/ZR_MonitorsModel.h"

ZR_MonitorsModel::ZR_MonitorsModel(QObject *parent) : QAbstractListModel(parent) {}

int ZR_MonitorsModel::rowCount(const QModelIndex &) const
{
    return items.size();
}

QVariant ZR_MonitorsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= items.size())
        return {};
    const MonitorItem &item = items.at(index.row());
    switch (role) {
    case TextRole:
        return item.text;
    case VisibleRole:
        return item.visible;
    default:
        return {};
    }
}

QHash<int, QByteArray> ZR_MonitorsModel::roleNames() const
{
    return {{TextRole, "text"}, {VisibleRole, "visible"}};
}

int ZR_MonitorsModel::findRowById(const QString &id) const
{
    for (int row = 0; row < items.size(); ++row) {
        if (items.at(row).id == id)
            return row;
    }
    return 0;
}

QString ZR_MonitorsModel::findIdByRow(int row) const
{
    if (row < 0 || row >= items.size())
        return {};
    return items.at(row).id;
}

void ZR_MonitorsModel::setMonitors(const QVector<MonitorItem> &rows)
{
    beginResetModel();
    items = rows;
    endResetModel();
}
