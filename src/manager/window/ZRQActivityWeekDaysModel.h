// ZRQActivityWeekDaysModel: the seven days of the activity schedule (Monday
// first) with their on/off flags, for the Activity page's day buttons.
#pragma once

#include <QAbstractListModel>
#include <QStringList>

#include <vector>

class ZRQActivityWeekDaysModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { DayRole = Qt::UserRole + 1, StatusRole = Qt::UserRole + 2, SizeRole = Qt::UserRole + 3 };

    ZRQActivityWeekDaysModel();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Only the day's flag (role "status") is writable.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // Day names in the current language; the flags stay.
    void retranslate();
    // Takes the flags only when there are seven of them.
    void setDays(const std::vector<bool> &flags);
    std::vector<bool> days() const { return dayFlags; }

private:
    QStringList dayNames;
    std::vector<bool> dayFlags;
};
