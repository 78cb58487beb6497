import QtQuick 2.15
import QtQuick.Controls 2.15

// Outlined text button of the footer.
Button {
    id: button
    property string buttonText
    property color buttonHoverColor: QMConst.buttonHoverColor
    property color buttonPressColor: QMConst.buttonPressColor
    hoverEnabled: true
    contentItem: Text {
        text: button.buttonText
        font.family: QMConst.defaultFont
        font.pixelSize: QMConst.defaultFontSize
        font.weight: Font.Medium
        color: QMConst.defaultButtonColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: QMConst.defaultBorderRadius
        border.width: 1
        border.color: QMConst.defaultButtonColor
        color: button.pressed ? button.buttonPressColor
                              : button.hovered ? button.buttonHoverColor : "transparent"
    }
}
