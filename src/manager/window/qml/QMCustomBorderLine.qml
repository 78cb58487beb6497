import QtQuick 2.15

// A separating line: vertical by default, horizontal when isHorizontalLine.
Rectangle {
    property bool isHorizontalLine: false
    implicitWidth: isHorizontalLine ? 0 : QMConst.defaultBorderWidth
    implicitHeight: isHorizontalLine ? QMConst.defaultBorderWidth : 0
    color: QMConst.defaultBorderColor
}
