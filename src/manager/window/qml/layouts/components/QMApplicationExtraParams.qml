import QtQuick 2.15
import "../.."

// The room application's additional command-line parameters.
QMNamedTextField {
    //: Label of the field with additional command-line parameters of the room application
    labelText: qsTr("Additional parameters")
    textField.text: roomManagerWindow.extraParams
    textField.onTextSaved: roomManagerWindow.extraParams = savedText
}
