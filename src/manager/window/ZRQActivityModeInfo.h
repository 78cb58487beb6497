// ZRQActivityModeInfo: the activity schedule while the settings window is open:
// on/off, start and end time (full hours), the 24 selectable times and the
// seven-day model. It publishes "weekDayModel" and "timesOptions" in the QML
// engine's root context; the window publishes the object itself. It only holds
// the schedule; nothing in the manager acts on it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include "manager/window/ZRQActivityWeekDaysModel.h"
#include "settings/SettingsPair.h"

class QQmlEngine;

class ZRQActivityModeInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString startTime READ startTime WRITE setStartTime NOTIFY startTimeChanged)
    Q_PROPERTY(QString endTime READ endTime WRITE setEndTime NOTIFY endTimeChanged)
    Q_PROPERTY(bool isActivityModeActive READ isActivityModeActive WRITE setIsActivityModeActive NOTIFY activityModeActiveChanged)
public:
    explicit ZRQActivityModeInfo(QQmlEngine *engine, QObject *parent = nullptr);

    QString startTime() const { return m_startTime; }
    QString endTime() const { return m_endTime; }
    bool isActivityModeActive() const { return m_isActivityModeActive; }
    void setStartTime(const QString &startTime);
    void setEndTime(const QString &endTime);
    void setIsActivityModeActive(bool active);

    // Stored schedule into the properties; a time that is not one of the
    // options leaves the current one.
    void loadFromSettings(const settings::SettingsPair &record);
    // Properties into the record; the day list only when the record has seven days.
    void saveToSettings(settings::SettingsPair &record) const;
    void retranslate();

    const QVariantList &timesOptions() const { return m_timesOptions; }
    ZRQActivityWeekDaysModel &weekDaysModel() { return m_weekDays; }

signals:
    void startTimeChanged(QString startTime);
    void endTimeChanged(QString endTime);
    void activityModeActiveChanged(bool activityModeActive);

private:
    bool m_isActivityModeActive = false;
    QString m_startTime = QStringLiteral("10:00");
    QString m_endTime = QStringLiteral("19:00");
    QVariantList m_timesOptions;
    ZRQActivityWeekDaysModel m_weekDays;
};
