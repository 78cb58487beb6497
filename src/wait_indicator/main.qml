import QtQuick 2.11
import QtQuick.Window 2.11

// One splash window: the wait animation centred on the screen numbered by the
// context property screenIndex.
Window {
    id: root

    property real maxFrameCount: 40
    property real currentFrame: 0
    property real time: 2000
    property string frameName: "qrc:/img/room_00000.png"

    width: img.width
    height: img.height
    visible: true
    flags: Qt.SplashScreen | Qt.WindowStaysOnTopHint | Qt.X11BypassWindowManagerHint
           | Qt.FramelessWindowHint

    Image {
        id: img
        source: frameName
    }

    Timer {
        id: animTimer
        interval: root.time / root.maxFrameCount
        repeat: true
        onTriggered: {
            root.currentFrame = root.currentFrame < root.maxFrameCount - 1 ? root.currentFrame + 1 : 0
            root.frameName = "qrc:/img/room_000" + (root.currentFrame < 10 ? "0" : "")
                    + root.currentFrame + ".png"
        }
    }

    Timer {
        id: timer
        interval: 60000
        onTriggered: Qt.quit()
    }

    Component.onCompleted: {
        var screen = Qt.application.screens[screenIndex]
        root.screen = screen
        root.x = (screen.width - img.width) / 2 + screen.virtualX
        root.y = (screen.height - img.height) / 2 + screen.virtualY
        timer.start()
        animTimer.start()
    }
}
