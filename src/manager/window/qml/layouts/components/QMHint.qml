import QtQuick 2.15
import "../.."

// A hint under a page element; wraps.
Text {
    font.family: QMConst.warningFont
    font.pixelSize: QMConst.warningLabelFontSize
    color: QMConst.defaultTextColorLighter
    wrapMode: Text.WordWrap
}
