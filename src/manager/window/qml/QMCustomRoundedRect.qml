import QtQuick 2.15

// A rectangle rounded on one side only (or on none): one rounded rectangle
// that reaches past the square side, cut there by clipping. A single
// rectangle, so a translucent colour is drawn evenly.
Item {
    id: rect
    enum RoundedSide { Left, Right, None }
    property int roundedSide: QMCustomRoundedRect.RoundedSide.Left
    property color color: "transparent"
    property int radius: QMConst.defaultBorderRadius
    readonly property int overhang: roundedSide === QMCustomRoundedRect.RoundedSide.None ? 0 : radius
    clip: overhang > 0

    Rectangle {
        x: rect.roundedSide === QMCustomRoundedRect.RoundedSide.Right ? -rect.overhang : 0
        width: parent.width + rect.overhang
        height: parent.height
        radius: rect.overhang
        color: rect.color
    }
}
