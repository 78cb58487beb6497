import QtQuick 2.15
import ".."

// OK and CANCEL.
Item {
    Row {
        anchors.right: parent.right
        anchors.rightMargin: QMConst.contentMargins
        anchors.verticalCenter: parent.verticalCenter
        spacing: QMConst.footerSpacing
        QMButton {
            objectName: "okButton"
            width: QMConst.footerButtonWidth
            height: QMConst.footerButtonHeight
            //: Footer button that saves the settings and closes the window
            buttonText: qsTr("OK", "OK button")
            onClicked: {
                roomManagerWindow.applyCurrentSettingsState()
                okTimer.start()
            }
        }
        QMButton {
            objectName: "cancelButton"
            width: QMConst.footerButtonWidth
            height: QMConst.footerButtonHeight
            //: Footer button that drops the edits and closes the window
            buttonText: qsTr("CANCEL", "cancel button")
            onClicked: roomManagerWindow.onCancelPressed()
        }
    }
    // Gives every field time to hand over its text before the settings are collected.
    Timer {
        id: okTimer
        interval: 50
        repeat: false
        onTriggered: roomManagerWindow.onOKPressed()
    }
}
