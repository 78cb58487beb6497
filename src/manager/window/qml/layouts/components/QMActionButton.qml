import QtQuick 2.15
import QtGraphicalEffects 1.15
import "../.."

// A wide button of the Action page: coloured icon square and text; reacts only while active.
Item {
    id: actionButton
    property bool active: false
    property string text
    property string icon
    property string activeIcon
    property color color
    property color hoverColor
    property color pressColor
    signal clicked()
    implicitHeight: QMConst.actionButtonHeight

    DropShadow {
        anchors.fill: back
        source: back
        radius: QMConst.shadowRadius
        samples: QMConst.shadowSamples
        verticalOffset: QMConst.shadowVerticalOffset
        color: QMConst.shadowColor
    }
    Rectangle {
        id: back
        anchors.fill: parent
        radius: QMConst.defaultBorderRadius
        color: "white"
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: !actionButton.active ? "transparent"
                                        : mouse.pressed ? actionButton.pressColor
                                                        : mouse.containsMouse ? actionButton.hoverColor : "transparent"
        }
    }
    Rectangle {
        id: iconBack
        anchors.left: parent.left
        anchors.leftMargin: QMConst.elementSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: QMConst.actionButtonIconBackSize
        height: QMConst.actionButtonIconBackSize
        radius: QMConst.defaultBorderRadius
        color: actionButton.active ? actionButton.color : QMConst.actionPressedIconBackColor
        Image {
            anchors.centerIn: parent
            width: QMConst.actionButtonIconSide
            height: QMConst.actionButtonIconSide
            sourceSize: Qt.size(QMConst.actionButtonIconSide, QMConst.actionButtonIconSide)
            source: actionButton.active ? actionButton.activeIcon : actionButton.icon
        }
    }
    Text {
        anchors.left: iconBack.right
        anchors.leftMargin: QMConst.elementSpacing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: actionButton.text
        elide: Text.ElideRight
        font.family: QMConst.defaultFont
        font.pixelSize: QMConst.defaultFontSize
        font.weight: Font.Medium
        color: actionButton.active ? QMConst.defaultTextColor : QMConst.defaultTextInactiveColor
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: if (actionButton.active) actionButton.clicked()
    }
}
