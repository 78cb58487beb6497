import QtQuick 2.15
import QtQuick.Window 2.15

// Stands in for the on-screen keyboard's panel: a second root object.
Window {
    objectName: "testInputPanel"
    visible: false
}
