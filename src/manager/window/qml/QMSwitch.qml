import QtQuick 2.15
import QtQuick.Controls 2.15

// On/off switch; its text stands to the right. When not active it cannot be
// toggled and shows dimmed.
Switch {
    id: control
    property bool active: true
    enabled: active
    opacity: active ? 1 : QMConst.defaultInactiveOpacity
    spacing: 12
    padding: 0
    font.family: QMConst.defaultFont
    font.pixelSize: QMConst.defaultFontSize

    indicator: Rectangle {
        implicitWidth: QMConst.switchWidth
        implicitHeight: QMConst.switchHeight
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? QMConst.lMenuButtonActiveColor : QMConst.defaultBorderColor
        Rectangle {
            width: parent.height - 2 * QMConst.switchKnobMargin
            height: width
            radius: width / 2
            y: QMConst.switchKnobMargin
            x: control.checked ? parent.width - width - QMConst.switchKnobMargin : QMConst.switchKnobMargin
            color: control.checked ? QMConst.defaultButtonColor : "white"
            border.width: control.checked ? 0 : QMConst.defaultBorderWidth
            border.color: QMConst.paleGreyColor
            Behavior on x { NumberAnimation { duration: QMConst.switchAnimDuration } }
        }
    }
    contentItem: Text {
        text: control.text
        font: control.font
        color: QMConst.defaultTextColor
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
    }
}
