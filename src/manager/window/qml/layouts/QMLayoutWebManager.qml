import QtQuick 2.15
import ".."
import "components"

// The web manager: start mode, monitor, position, address and switches.
Column {
    id: page
    spacing: QMConst.blockSpacing
    readonly property bool isRoomActive: roomManagerWindow.roomCurrentUrl !== ""

    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: how the web manager starts
            text: qsTr("Start mode")
        }
        QMWebManagerStartMode { width: parent.width }
    }
    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: where the web manager is shown
            text: qsTr("Output device")
        }
        Column {
            width: parent.width
            spacing: 4
            QMActionProvidedComboBox {
                objectName: "webManagerMonitor"
                width: parent.width
                //: Label of the monitor drop-down
                labelText: qsTr("Monitor")
                //: Button that shows each monitor's number on its screen
                actionName: qsTr("Indentify")
                action.onClicked: roomManagerWindow.onIdentifyMonitors()
                comboBox.model: defaultMonitorsModel
                // Rows move when the list is rebuilt: look the id up again then.
                comboBox.index: {
                    comboBox.modelRevision
                    return defaultMonitorsModel.findRowById(roomManagerWindow.webManagerMonitorId)
                }
                comboBox.onActivated:
                    roomManagerWindow.webManagerMonitorId = defaultMonitorsModel.findIdByRow(row)
            }
            Text {
                objectName: "webManagerMonitorWarning"
                x: 8
                width: parent.width - 8
                visible: roomManagerWindow.isMonitorMatch
                //: Warning under the monitor drop-down
                text: qsTr("The application is displayed on the same screen")
                font.family: QMConst.warningFont
                font.pixelSize: QMConst.warningLabelFontSize
                font.weight: Font.Medium
                color: QMConst.monitorWarningColor
                wrapMode: Text.WordWrap
            }
        }
    }
    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: where on the screen the web manager is shown
            text: qsTr("Position")
        }
        QMWebManagerPosition { width: parent.width }
    }
    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: the web manager's address and options
            text: qsTr("Connection")
        }
        QMActionProvidedTextField {
            id: urlField
            objectName: "urlField"
            width: parent.width
            //: Label of the web manager's address field
            labelText: qsTr("URL")
            //: Button that puts the room application's own address into the field
            actionName: qsTr("Set by default ")
            buttonActive: page.isRoomActive
            action.onClicked: {
                roomManagerWindow.webManagerUrl = roomManagerWindow.roomCurrentUrl
                // Edited in place, so the field's binding to the property stays.
                urlField.textField.remove(0, urlField.textField.length)
                urlField.textField.insert(0, roomManagerWindow.webManagerUrl)
            }
            textField.objectName: "urlText"
            textField.text: roomManagerWindow.webManagerUrl
            textField.onTextSaved: roomManagerWindow.webManagerUrl = savedText
        }
        QMSwitch {
            objectName: "adminSwitch"
            width: parent.width
            checked: roomManagerWindow.isOpenAsAdmin
            onToggled: roomManagerWindow.isOpenAsAdmin = checked
            //: Switch: the web manager signs in as administrator
            text: qsTr("Run as administrator")
        }
        QMSwitch {
            objectName: "keyboardSwitch"
            width: parent.width
            checked: roomManagerWindow.isForceVirtualKeyboard
            onToggled: roomManagerWindow.isForceVirtualKeyboard = checked
            //: Switch: the web manager always uses the desktop's on-screen keyboard
            text: qsTr("Force to use the system virtual keyboard (for touch screens)")
        }
    }
}
