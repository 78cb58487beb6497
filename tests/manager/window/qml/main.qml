import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import kestrova.client.types 1.0

// A small page standing in for the settings window: a few fields and boxes
// bound the way the real pages bind them.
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
    function pickRoom(row) { roomBox.currentIndex = row; roomBox.activated(row) }
    function pickSlave(row) { slaveBox.currentIndex = row; slaveBox.activated(row) }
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
        // A monitor box: the choice goes into the window only on a pick by the
        // operator (activated), never through a binding; after a model reset
        // the box selects the stored choice again.
        ComboBox {
            id: roomBox
            objectName: "roomBox"
            model: defaultMonitorsModel
            textRole: "text"
            Component.onCompleted: currentIndex = defaultMonitorsModel.findRowById(roomManagerWindow.roomMonitorId)
            onActivated: roomManagerWindow.roomMonitorId = defaultMonitorsModel.findIdByRow(index)
            Connections {
                target: defaultMonitorsModel
                function onModelReset() { roomBox.currentIndex = defaultMonitorsModel.findRowById(roomManagerWindow.roomMonitorId) }
            }
            Connections {
                target: roomManagerWindow
                function onRoomMonitorIdChanged() { roomBox.currentIndex = defaultMonitorsModel.findRowById(roomManagerWindow.roomMonitorId) }
            }
        }
        ComboBox {
            id: slaveBox
            objectName: "slaveBox"
            model: slaveMonitorsModel
            textRole: "text"
            Component.onCompleted: currentIndex = slaveMonitorsModel.findRowById(roomManagerWindow.slaveMonitorId)
            onActivated: roomManagerWindow.slaveMonitorId = slaveMonitorsModel.findIdByRow(index)
            Connections {
                target: slaveMonitorsModel
                function onModelReset() { slaveBox.currentIndex = slaveMonitorsModel.findRowById(roomManagerWindow.slaveMonitorId) }
            }
            Connections {
                target: roomManagerWindow
                function onSlaveMonitorIdChanged() { slaveBox.currentIndex = slaveMonitorsModel.findRowById(roomManagerWindow.slaveMonitorId) }
            }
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
