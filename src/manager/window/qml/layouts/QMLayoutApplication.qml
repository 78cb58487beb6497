import QtQuick 2.15
import ".."
import "components"

// The room application: monitor, PIN, scripts, parameters, additional video stream.
Column {
    id: page
    spacing: QMConst.blockSpacing

    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: where the room application is shown
            text: qsTr("Output device")
        }
        Column {
            width: parent.width
            spacing: 4
            QMActionProvidedComboBox {
                id: roomMonitor
                objectName: "roomMonitor"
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
                    return defaultMonitorsModel.findRowById(roomManagerWindow.roomMonitorId)
                }
                comboBox.onActivated: roomManagerWindow.roomMonitorId = defaultMonitorsModel.findIdByRow(row)
            }
            Text {
                objectName: "roomMonitorWarning"
                x: 8
                width: parent.width - 8
                visible: roomManagerWindow.isMonitorMatch
                //: Warning under the monitor drop-down
                text: qsTr("The web manager is displayed on the same monitor")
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
            //: Section heading: the PIN of the room
            text: qsTr("Authorization")
        }
        QMActionProvidedTextField {
            objectName: "pinField"
            width: parent.width
            //: Label of the PIN field
            labelText: qsTr("PIN")
            //: Button that makes a new PIN
            actionName: qsTr("Generate")
            action.onClicked: roomManagerWindow.fireGenPinPressed()
            textField.objectName: "pinText"
            textField.text: roomManagerWindow.pin
            textField.font.capitalization: Font.AllUppercase
            textField.onTextSaved: roomManagerWindow.pin = savedText
        }
    }
    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: scripts run around the service
            text: qsTr("Commands")
        }
        QMActionProvidedTextField {
            objectName: "afterStartField"
            width: parent.width
            //: Label of the field with the script run after the service starts
            labelText: qsTr("After start")
            //: Button that opens a file dialog
            actionName: qsTr("Open...")
            action.onClicked: roomManagerWindow.onAfterStartOpenPressed()
            textField.objectName: "afterStartText"
            textField.text: roomManagerWindow.afterStartPath
            textField.onTextSaved: roomManagerWindow.afterStartPath = savedText
        }
        QMActionProvidedTextField {
            objectName: "beforeStopField"
            width: parent.width
            //: Label of the field with the script run before the service stops
            labelText: qsTr("On stop")
            //: Button that opens a file dialog
            actionName: qsTr("Open...")
            action.onClicked: roomManagerWindow.onBeforeStopOpenPressed()
            textField.objectName: "beforeStopText"
            textField.text: roomManagerWindow.beforeStopPath
            textField.onTextSaved: roomManagerWindow.beforeStopPath = savedText
        }
        QMApplicationExtraParams {
            objectName: "extraParamsField"
            width: parent.width
            textField.objectName: "extraParamsText"
        }
    }
    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        Row {
            width: parent.width
            //: Section heading: a second window of the room application with another video stream
            QMSectionHeading { text: qsTr("Additional video stream in the conference"); wrapMode: Text.NoWrap }
            QMSectionHeading { text: " (beta)"; color: QMConst.defaultAttributeColor; wrapMode: Text.NoWrap }
        }
        QMSwitch {
            id: slaveSwitch
            objectName: "slaveSwitch"
            width: parent.width
            checked: roomManagerWindow.isMasterSlaveModeEnabled
            onToggled: roomManagerWindow.isMasterSlaveModeEnabled = checked
            //: Switch that turns on the additional video stream
            text: qsTr("Enable automatically")
        }
        QMComboBox {
            objectName: "slaveMonitor"
            width: parent.width
            //: Label of the monitor drop-down
            labelText: qsTr("Monitor")
            active: slaveSwitch.checked
            popupVisibleItemsLimit: 3
            model: slaveMonitorsModel
            index: {
                modelRevision
                return slaveMonitorsModel.findRowById(roomManagerWindow.slaveMonitorId)
            }
            onActivated: roomManagerWindow.slaveMonitorId = slaveMonitorsModel.findIdByRow(row)
        }
        QMHint {
            width: parent.width
            //: Hint under the additional video stream's monitor drop-down
            text: qsTr("Select the monitor where the application window with the additional video stream will be displayed.")
        }
    }
}
