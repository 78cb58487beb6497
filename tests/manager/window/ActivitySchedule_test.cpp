// The activity schedule with a real QML engine (offscreen): the published
// hour options and day model, day toggles from QML, loading and saving the
// four activity settings, and a language change.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSignalSpy>
#include <QQuickItem>
#include <QTranslator>
#include <QtTest/QTest>

#include "WindowHarness.h"
#include "manager/window/ZRQActivityModeInfo.h"

namespace {

class ActivitySchedule : public ::testing::Test {
protected:
    QApplication &app = windowtest::application();
    std::shared_ptr<QQmlApplicationEngine> engine = std::make_shared<QQmlApplicationEngine>();
    ZRQActivityModeInfo info{engine.get()};
    ZRQActivityWeekDaysModel &days = info.weekDaysModel();
};

QVariant role(const QAbstractItemModel &model, int row, const char *name)
{
    const auto names = model.roleNames();
    return model.data(model.index(row, 0), names.key(name));
}

// Short day names in capitals, as a catalogue for another language gives them.
class UpperCaseDays : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "ZRQActivityWeekDaysModel") != 0)
            return {};
        return QString::fromLatin1(source).toUpper();
    }
};

} // namespace

TEST_F(ActivitySchedule, PublishesTwentyFourHoursAndSevenDays)
{
    const QVariantList hours = engine->rootContext()->contextProperty("timesOptions").toList();
    ASSERT_EQ(hours.size(), 24);
    for (int h = 0; h < 24; ++h)
        EXPECT_EQ(hours[h].toString(), QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
    EXPECT_EQ(hours.first().toString(), "00:00");
    EXPECT_EQ(hours.last().toString(), "23:00");

    EXPECT_EQ(engine->rootContext()->contextProperty("weekDayModel").value<QObject *>(), &days);
    ASSERT_EQ(days.rowCount(), 7);
    const char *names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(role(days, row, "day").toString(), names[row]);
        EXPECT_EQ(role(days, row, "status").toBool(), false);
        EXPECT_EQ(role(days, row, "size").toInt(), 7);
    }
    EXPECT_EQ(days.roleNames(), (QHash<int, QByteArray>{{257, "day"}, {258, "status"}, {259, "size"}}));
    EXPECT_FALSE(days.data(days.index(7, 0), 258).isValid());
    EXPECT_FALSE(days.data(days.index(0, 0), 260).isValid());
    EXPECT_FALSE(days.data(QModelIndex(), 258).isValid());

    EXPECT_EQ(info.startTime(), "10:00");
    EXPECT_EQ(info.endTime(), "19:00");
    EXPECT_FALSE(info.isActivityModeActive());
}

TEST_F(ActivitySchedule, DayTogglesWriteOnlyTheStatusAndAlwaysSignal)
{
    QSignalSpy changed(&days, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(days.setData(days.index(2, 0), true, 258));
    EXPECT_TRUE(days.setData(days.index(2, 0), true, 258)); // already on: still a signal
    ASSERT_EQ(changed.size(), 2);
    for (const auto &args : changed) {
        EXPECT_EQ(args[0].toModelIndex().row(), 2);
        EXPECT_EQ(args[2].value<QVector<int>>(), QVector<int>{258});
    }
    EXPECT_FALSE(days.setData(days.index(3, 0), "Mon", 257));
    EXPECT_FALSE(days.setData(days.index(3, 0), 7, 259));
    EXPECT_FALSE(days.setData(days.index(7, 0), true, 258));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(days.days(), (std::vector<bool>{false, false, true, false, false, false, false}));
}

TEST_F(ActivitySchedule, QmlDelegatesToggleDays)
{
    engine->loadData(R"(
        import QtQuick 2.15
        Item {
            property alias view: list
            ListView { id: list; width: 700; height: 40; orientation: ListView.Horizontal
                       model: weekDayModel
                       delegate: Item { width: 100; height: 40
                                        property string name: model.day
                                        property bool on: model.status
                                        function toggle() { model.status = !model.status } } }
        })");
    ASSERT_EQ(engine->rootObjects().size(), 1);
    QObject *view = engine->rootObjects().first()->property("view").value<QObject *>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->property("count").toInt(), 7);
    QList<QObject *> items;
    for (int row = 0; row < 7; ++row) {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
        if (item)
            items.append(item);
    }
    ASSERT_EQ(items.size(), 7);
    for (QObject *item : items) {
        if (item->property("name").toString() == "Sat" || item->property("name").toString() == "Tue")
            QMetaObject::invokeMethod(item, "toggle");
    }
    EXPECT_EQ(days.days(), (std::vector<bool>{false, true, false, false, false, true, false}));
    for (QObject *item : items) {
        if (item->property("name").toString() == "Tue") {
            EXPECT_TRUE(item->property("on").toBool());
            QMetaObject::invokeMethod(item, "toggle");
            EXPECT_FALSE(item->property("on").toBool());
        }
    }
    EXPECT_EQ(days.days(), (std::vector<bool>{false, false, false, false, false, true, false}));
}

TEST_F(ActivitySchedule, LoadsTimesOnlyFromTheOptions)
{
    struct Row {
        const char *start, *end;
        const char *expectStart, *expectEnd;
    };
    const Row rows[] = {
        {"08:00", "17:00", "08:00", "17:00"},
        {"8:00", "17:30", "10:00", "19:00"},   // no leading zero, not a full hour: kept
        {"22:00", "06:00", "22:00", "06:00"},  // start after end: taken as stored
        {"24:00", "", "10:00", "19:00"},
        {" 09:00", "09:00 ", "10:00", "19:00"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.start) + " - " + row.end);
        ZRQActivityModeInfo fresh(engine.get());
        settings::SettingsPair record;
        record.room.activityStartTime = row.start;
        record.room.activityEndTime = row.end;
        fresh.loadFromSettings(record);
        EXPECT_EQ(fresh.startTime(), row.expectStart);
        EXPECT_EQ(fresh.endTime(), row.expectEnd);
    }
}

TEST_F(ActivitySchedule, LoadAndSaveTheFourSettings)
{
    QSignalSpy active(&info, &ZRQActivityModeInfo::activityModeActiveChanged);
    QSignalSpy start(&info, &ZRQActivityModeInfo::startTimeChanged);
    settings::SettingsPair stored;
    stored.room.isActivitySettingsEnabled = true;
    stored.room.monitorActivitySchedule = {true, false, true, false, true, false, false};
    stored.room.activityStartTime = "07:00";
    stored.room.activityEndTime = "23:00";
    info.loadFromSettings(stored);
    EXPECT_TRUE(info.isActivityModeActive());
    EXPECT_EQ(days.days(), stored.room.monitorActivitySchedule);
    EXPECT_EQ(active.size(), 1);
    ASSERT_EQ(start.size(), 1);
    EXPECT_EQ(start[0][0].toString(), "07:00");

    info.loadFromSettings(stored); // the same values again: no signal
    EXPECT_EQ(active.size(), 1);
    EXPECT_EQ(start.size(), 1);

    info.setEndTime("05:00");
    days.setData(days.index(6, 0), true, 258);
    settings::SettingsPair out;
    info.saveToSettings(out);
    EXPECT_TRUE(out.room.isActivitySettingsEnabled);
    EXPECT_EQ(out.room.monitorActivitySchedule, (std::vector<bool>{true, false, true, false, true, false, true}));
    EXPECT_EQ(out.room.activityStartTime, "07:00");
    EXPECT_EQ(out.room.activityEndTime, "05:00");
}

TEST_F(ActivitySchedule, ADayListOfAnotherLengthIsNeitherTakenNorReplaced)
{
    days.setData(days.index(0, 0), true, 258);
    settings::SettingsPair stored;
    stored.room.monitorActivitySchedule = {true, true, true, true, true};
    info.loadFromSettings(stored);
    EXPECT_EQ(days.days(), (std::vector<bool>{true, false, false, false, false, false, false}));
    info.saveToSettings(stored);
    EXPECT_EQ(stored.room.monitorActivitySchedule, (std::vector<bool>{true, true, true, true, true}));
}

TEST_F(ActivitySchedule, SettersSignalOnlyChanges)
{
    QSignalSpy start(&info, &ZRQActivityModeInfo::startTimeChanged);
    QSignalSpy end(&info, &ZRQActivityModeInfo::endTimeChanged);
    QSignalSpy active(&info, &ZRQActivityModeInfo::activityModeActiveChanged);
    info.setStartTime("10:00");
    info.setEndTime("19:00");
    info.setIsActivityModeActive(false);
    EXPECT_EQ(start.size() + end.size() + active.size(), 0);
    info.setProperty("startTime", "anything"); // not checked by the setter
    info.setProperty("endTime", "12:00");
    info.setProperty("isActivityModeActive", true);
    ASSERT_EQ(start.size(), 1);
    EXPECT_EQ(start[0][0].toString(), "anything");
    ASSERT_EQ(end.size(), 1);
    ASSERT_EQ(active.size(), 1);
    EXPECT_TRUE(active[0][0].toBool());
}

TEST_F(ActivitySchedule, ALanguageChangeRenamesTheDaysAndKeepsTheFlags)
{
    days.setData(days.index(4, 0), true, 258);
    QSignalSpy reset(&days, &QAbstractItemModel::modelReset);
    UpperCaseDays translator;
    QCoreApplication::installTranslator(&translator);
    info.retranslate();
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(role(days, 0, "day").toString(), "MON");
    EXPECT_EQ(role(days, 6, "day").toString(), "SUN");
    EXPECT_EQ(days.days(), (std::vector<bool>{false, false, false, false, true, false, false}));
}
