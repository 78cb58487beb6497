import QtQuick 2.15
import kestrova.client.types 1.0
import ".."
import "components"

// Start, stop or restart the room service; which buttons work follows the service state.
Column {
    id: page
    spacing: QMConst.elementSpacing
    property int serviceState: roomManagerWindow.startServiceState

    QMActionButton {
        objectName: "startButton"
        width: page.width
        active: page.serviceState === StartServiceState.CanStart
        //: Action page button that starts the room service
        text: qsTr("Start Room Service")
        icon: "qrc:/icons/actionPlayInactive.svg"
        activeIcon: "qrc:/icons/actionPlayActive.svg"
        color: QMConst.actionStartIconBackColor
        hoverColor: QMConst.actionStartHoverColor
        pressColor: QMConst.actionStartPressColor
        onClicked: roomManagerWindow.onStart()
    }
    QMActionButton {
        objectName: "stopButton"
        width: page.width
        active: page.serviceState === StartServiceState.Started
        //: Action page button that stops the room service
        text: qsTr("Stop Room Service")
        icon: "qrc:/icons/actionStopInactive.svg"
        activeIcon: "qrc:/icons/actionStopActive.svg"
        color: QMConst.actionStopIconBackColor
        hoverColor: QMConst.actionStopHoverColor
        pressColor: QMConst.actionStopPressColor
        onClicked: roomManagerWindow.onStop()
    }
    QMActionButton {
        objectName: "restartButton"
        width: page.width
        active: page.serviceState === StartServiceState.Started
        //: Action page button that restarts the room service
        text: qsTr("Restart Room Service")
        icon: "qrc:/icons/actionRestartInactive.svg"
        activeIcon: "qrc:/icons/actionRestartActive.svg"
        color: QMConst.actionRestartIconBackColor
        hoverColor: QMConst.actionRestartHoverColor
        pressColor: QMConst.actionRestartPressColor
        onClicked: roomManagerWindow.onReload()
    }
}
