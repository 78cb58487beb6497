import QtQuick 2.15
import QtQuick.VirtualKeyboard 2.2

// Loaded only with QT_IM_MODULE=qtvirtualkeyboard: makes the keyboard plugin
// available without showing a panel of its own.
InputPanel {
    opacity: 0
    width: 0
    height: 0
}
