import QtQuick 2.15
import QtQuick.Controls 2.15

// Text field that hands its text over (textSaved) when it loses the focus, on
// Enter, and whenever the window asks every field for its text. Escape puts
// back the text it had when it got the focus.
TextField {
    id: field
    signal textSaved(string savedText)
    property string rememberedText

    leftPadding: QMConst.comboBoxHPadding
    rightPadding: 8
    font.family: QMConst.defaultFont
    font.pixelSize: QMConst.defaultFontSize
    color: enabled ? "black" : QMConst.defaultTextInactiveColor
    selectByMouse: true
    verticalAlignment: TextInput.AlignVCenter
    background: Item {}

    onActiveFocusChanged: {
        if (activeFocus)
            rememberedText = text
        else
            textSaved(text)
    }
    Keys.onReturnPressed: focus = false
    Keys.onEnterPressed: focus = false
    Keys.onEscapePressed: {
        // Edited in place rather than assigned, so a binding on text stays.
        remove(0, length)
        insert(0, rememberedText)
        focus = false
    }
    Connections {
        target: roomManagerWindow
        function onApplyCurrentSettingsState() { field.textSaved(field.text) }
    }
}
