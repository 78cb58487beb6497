import QtQuick 2.15
import QtQuick.Controls 2.15
import ".."

// Page title and the close button (hides the window; edits stay).
Item {
    id: header
    property string title

    Text {
        objectName: "headerTitle"
        anchors.left: parent.left
        anchors.leftMargin: QMConst.contentMargins
        anchors.verticalCenter: parent.verticalCenter
        text: header.title
        font.family: QMConst.defaultFont
        font.pixelSize: QMConst.headerFontSize
        font.weight: Font.Medium
        color: QMConst.defaultTextColor
    }
    AbstractButton {
        id: closeButton
        objectName: "closeButton"
        anchors.right: parent.right
        anchors.rightMargin: QMConst.contentMargins
        anchors.verticalCenter: parent.verticalCenter
        width: QMConst.defaultButtonSide
        height: QMConst.defaultButtonSide
        hoverEnabled: true
        background: Rectangle {
            radius: QMConst.defaultBorderRadius
            color: closeButton.pressed ? QMConst.actionPressedIconBackColor
                                       : closeButton.hovered ? QMConst.paleGreyColor : "transparent"
        }
        contentItem: Item {
            Image {
                anchors.centerIn: parent
                width: QMConst.headerCloseButtonSize
                height: QMConst.headerCloseButtonSize
                sourceSize: Qt.size(QMConst.headerCloseButtonSize, QMConst.headerCloseButtonSize)
                source: "qrc:/icons/close.svg"
            }
        }
        onClicked: roomManagerWindow.hideWindow()
    }
}
