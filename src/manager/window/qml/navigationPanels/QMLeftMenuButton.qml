import QtQuick 2.15
import QtQuick.Controls 2.15
import QtGraphicalEffects 1.15
import ".."

// A square menu button: icon above its text.
Item {
    id: menuButton
    property bool active: false
    property string text
    property string icon
    property string activeIcon
    signal clicked()
    width: QMConst.lMenuButtonSize
    height: QMConst.lMenuButtonSize

    DropShadow {
        anchors.fill: back
        source: back
        visible: !menuButton.active
        radius: QMConst.shadowRadius
        samples: QMConst.shadowSamples
        verticalOffset: QMConst.shadowVerticalOffset
        color: QMConst.shadowColor
    }
    Rectangle {
        id: back
        anchors.fill: parent
        radius: QMConst.defaultBorderRadius
        color: menuButton.active ? QMConst.lMenuButtonActiveColor
                                 : mouse.pressed ? QMConst.actionPressedIconBackColor
                                                 : mouse.containsMouse ? QMConst.paleGreyColor : "white"
    }
    Column {
        anchors.centerIn: parent
        spacing: 4
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: QMConst.leftMenuIconSide
            height: QMConst.leftMenuIconSide
            sourceSize: Qt.size(QMConst.leftMenuIconSide, QMConst.leftMenuIconSide)
            source: menuButton.active ? menuButton.activeIcon : menuButton.icon
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: QMConst.lMenuButtonSize - 4
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: menuButton.text
            font.family: QMConst.defaultFont
            font.pixelSize: QMConst.leftMenuFontSize
            font.weight: Font.Medium
            color: menuButton.active ? QMConst.defaultButtonColor : QMConst.defaultTextInactiveColor
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: menuButton.clicked()
    }
}
