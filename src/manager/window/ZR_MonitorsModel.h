// ZR_MonitorsModel: one drop-down list of monitors in the settings window. The
// first row is the default choice (empty id); a row of a configured monitor
// that is not connected is kept but marked invisible, so it can stay the
// current choice without being offered.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVector>

struct MonitorItem {
    QString text;        // caption shown in the list
    QString id;          // monitor id; empty for the default row
    quint16 index = 0;   // monitor index; 0 for the default row and absent monitors
    bool visible = true; // false for a configured monitor that is not connected
};

class ZR_MonitorsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { TextRole = Qt::UserRole + 1, VisibleRole = Qt::UserRole + 3 };

    explicit ZR_MonitorsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Row of the first row with this id; 0 (the default row) when none has it.
    Q_INVOKABLE int findRowById(const QString &id) const;
    // Id of the row; the empty text for a row outside the list.
    Q_INVOKABLE QString findIdByRow(int row) const;

    // Replaces every row (a model reset).
    void setMonitors(const QVector<MonitorItem> &rows);
    const QVector<MonitorItem> &monitors() const { return items; }

private:
    QVector<MonitorItem> items;
};
