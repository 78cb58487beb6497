import QtQuick 2.15
import QtQuick.Layouts 1.15
import ".."
import "components"

// Stand-by time of the screen saver and the displays' activity schedule.
Column {
    id: page
    spacing: QMConst.blockSpacing
    readonly property bool scheduleActive: sleepModeSwitch.checked && activityModeSwitch.checked

    // Stand-by times in seconds.
    ListModel {
        id: standByOptions
        ListElement { seconds: 5 }
        ListElement { seconds: 10 }
        ListElement { seconds: 15 }
        ListElement { seconds: 30 }
        ListElement { seconds: 60 }
        ListElement { seconds: 120 }
        ListElement { seconds: 180 }
        ListElement { seconds: 300 }
        ListElement { seconds: 600 }
        ListElement { seconds: 900 }
        ListElement { seconds: 1200 }
        ListElement { seconds: 1500 }
        ListElement { seconds: 1800 }
        ListElement { seconds: 3600 }
        ListElement { seconds: 7200 }
    }
    // Texts apart from the ListModel: a ListElement cannot hold a qsTr binding
    // that follows a language change.
    readonly property var standByTexts: [
        //: Stand-by time option
        qsTr("5 seconds"),
        //: Stand-by time option
        qsTr("10 seconds"),
        //: Stand-by time option
        qsTr("15 seconds"),
        //: Stand-by time option
        qsTr("30 seconds"),
        //: Stand-by time option
        qsTr("1 minute"),
        //: Stand-by time option
        qsTr("2 minutes"),
        //: Stand-by time option
        qsTr("3 minutes"),
        //: Stand-by time option
        qsTr("5 minutes"),
        //: Stand-by time option
        qsTr("10 minutes"),
        //: Stand-by time option
        qsTr("15 minutes"),
        //: Stand-by time option
        qsTr("20 minutes"),
        //: Stand-by time option
        qsTr("25 minutes"),
        //: Stand-by time option
        qsTr("30 minutes"),
        //: Stand-by time option
        qsTr("1 hour"),
        //: Stand-by time option
        qsTr("2 hours")]

    function standByRow(seconds) {
        for (var i = 0; i < standByOptions.count; ++i)
            if (standByOptions.get(i).seconds === seconds)
                return i
        // A hand-set time that is no option: no row is chosen and the box
        // shows the time itself, which is kept until the operator picks one.
        return -1
    }

    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: the screen saver's stand-by
            text: qsTr("Sleep mode")
        }
        QMSwitch {
            id: sleepModeSwitch
            objectName: "sleepModeSwitch"
            width: parent.width
            checked: roomManagerWindow.isSleepModeActive
            onToggled: roomManagerWindow.isSleepModeActive = checked
            //: Switch that turns the stand-by on
            text: qsTr("Enable stand-by mode")
        }
        QMComboBox {
            objectName: "standByBox"
            width: parent.width
            //: Label of the stand-by time drop-down
            labelText: qsTr("Maximum inactivity period")
            active: sleepModeSwitch.checked
            popupVisibleItemsLimit: 15
            textRole: ""
            model: page.standByTexts
            index: page.standByRow(roomManagerWindow.sleepModeTime)
            //: Stand-by time that is none of the options (set by hand in the settings file), in seconds
            textWithoutRow: qsTr("%1 s").arg(roomManagerWindow.sleepModeTime)
            onActivated: roomManagerWindow.sleepModeTime = standByOptions.get(row).seconds
        }
    }
    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: the days and hours the displays are on
            text: qsTr("Activity periods")
        }
        QMSwitch {
            id: activityModeSwitch
            objectName: "activityModeSwitch"
            width: parent.width
            checked: activityModeInfo.isActivityModeActive
            onToggled: activityModeInfo.isActivityModeActive = checked
            active: roomManagerWindow.isSleepModeActive && sleepModeSwitch.checked
            //: Switch that turns the activity schedule on
            text: qsTr("Enable activity settings")
        }
        QMHint {
            width: parent.width
            opacity: page.scheduleActive ? 1 : QMConst.defaultInactiveOpacity
            //: Hint above the day buttons
            text: qsTr("Select the days and hours when the displays should be turned on.")
        }
        QMRowDaysWeek {
            objectName: "daysOfWeek"
            width: parent.width
            model: weekDayModel
            enabled: page.scheduleActive
            opacity: page.scheduleActive ? 1 : QMConst.defaultInactiveOpacity
        }
        Row {
            width: parent.width
            spacing: QMConst.elementSpacing
            QMComboBox {
                objectName: "startTimeBox"
                width: (parent.width - parent.spacing) / 2
                //: Label of the drop-down with the hour the displays turn on
                labelText: qsTr("Start")
                active: page.scheduleActive
                textRole: ""
                model: timesOptions
                index: timesOptions.indexOf(activityModeInfo.startTime)
                onActivated: activityModeInfo.startTime = timesOptions[row]
            }
            QMComboBox {
                objectName: "endTimeBox"
                width: (parent.width - parent.spacing) / 2
                //: Label of the drop-down with the hour the displays turn off
                labelText: qsTr("End")
                active: page.scheduleActive
                textRole: ""
                model: timesOptions
                index: timesOptions.indexOf(activityModeInfo.endTime)
                onActivated: activityModeInfo.endTime = timesOptions[row]
            }
        }
    }
}
