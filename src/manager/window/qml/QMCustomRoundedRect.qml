import QtQuick 2.15

// A rectangle rounded on one side only (or on none): a rounded rectangle with
// a square one laid over the side that stays square.
Item {
    id: rect
    enum RoundedSide { Left, Right, None }
    property int roundedSide: QMCustomRoundedRect.RoundedSide.Left
    property color color: "transparent"
    property int radius: QMConst.defaultBorderRadius

    Rectangle {
        anchors.fill: parent
        radius: rect.roundedSide === QMCustomRoundedRect.RoundedSide.None ? 0 : rect.radius
        color: rect.color
    }
    Rectangle {
        visible: rect.roundedSide !== QMCustomRoundedRect.RoundedSide.None
        width: Math.min(rect.radius, parent.width)
        height: parent.height
        x: rect.roundedSide === QMCustomRoundedRect.RoundedSide.Left ? parent.width - width : 0
        color: rect.color
    }
}
