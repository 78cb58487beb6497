import QtQuick 2.15
import "../.."

// Heading of a page section.
Text {
    font.family: QMConst.defaultFont
    font.pixelSize: QMConst.defaultLabelFontSize
    font.weight: Font.Medium
    color: QMConst.defaultTextColorLighter
    wrapMode: Text.WordWrap
}
