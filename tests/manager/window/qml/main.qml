import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import kestrova.client.types 1.0

// A small page standing in for the settings window in the tests of the
// window's native side (properties, settings round trips, the schedule
// model): a few fields bound to the properties. What the shipped pages do
// with the properties (boxes, switches, buttons) is tested on the pages
// themselves.
Window {
    id: root
    objectName: "testRoot"
    visible: false
    width: 600
    height: 400
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Window

    // The enum values as QML reads them from "kestrova.client.types".
    readonly property var enumValues: [StartMode.Manual, StartMode.AutoStart, StartMode.ContextMenu,
                                       WebManagerPos.FullScreen, WebManagerPos.Right, WebManagerPos.Left,
                                       StartServiceState.Started, StartServiceState.CanStart,
                                       StartServiceState.CantStart]
    readonly property bool isAutoStart: roomManagerWindow.startMode === StartMode.AutoStart
    readonly property var hours: timesOptions
    property int weekDaysShown: dayList.count

    function ok() {
        roomManagerWindow.applyCurrentSettingsState()
        okTimer.start()
    }
    function chooseAutoStartOnTheRight() {
        roomManagerWindow.startMode = StartMode.AutoStart
        roomManagerWindow.webManagerPos = WebManagerPos.Right
    }
    function toggleDay(row) { dayList.itemAtIndex(row).toggle() }

    Timer {
        id: okTimer
        interval: 50
        onTriggered: roomManagerWindow.onOKPressed()
    }

    Column {
        TextField {
            id: pinField
            objectName: "pinField"
            text: roomManagerWindow.pin
        }
        TextField {
            id: extraField
            objectName: "extraField"
            text: roomManagerWindow.extraParams
        }
        ListView {
            id: dayList
            objectName: "dayList"
            width: 300
            height: 30
            orientation: ListView.Horizontal
            model: weekDayModel
            delegate: Button {
                text: model.day
                checkable: true
                checked: model.status
                function toggle() { model.status = !model.status }
            }
        }
    }

    Connections {
        target: roomManagerWindow
        function onApplyCurrentSettingsState() {
            roomManagerWindow.pin = pinField.text
            roomManagerWindow.extraParams = extraField.text
        }
    }
}
