import QtQuick 2.11
import QtQuick.Window 2.11
import QtQuick.Controls 2.2

// One monitor's identification overlay: the monitor's index in large digits.
// Size, position and index are given when the window is created.
ApplicationWindow {
    id: monitorInfoWindow
    visible: true
    width: 0
    height: 0
    x: 0
    y: 0
    property real index: 0
    title: "Drawing on QML Window"
    color: "transparent"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Tool

    Rectangle {
        anchors.fill: parent
        radius: 10
        border.color: "black"
    }

    Text {
        anchors.centerIn: parent
        text: monitorInfoWindow.index
        font.pixelSize: 120
        color: "black"
    }
}
