import QtQuick 2.15
import "../.."

// One button per day of the week; a click turns the day on or off.
Item {
    id: days
    property alias model: repeater.model
    implicitHeight: QMConst.defaultFieldHeight

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: QMConst.defaultBorderRadius
        border.width: QMConst.defaultBorderWidth
        border.color: QMConst.defaultBorderColor
    }
    Row {
        id: row
        anchors.fill: parent
        anchors.margins: QMConst.defaultBorderWidth
        Repeater {
            id: repeater
            delegate: Row {
                readonly property int count: Math.max(1, model.size)
                height: row.height
                QMSimpleRoundedButton {
                    objectName: "day" + index
                    width: (row.width - (count - 1) * QMConst.defaultBorderWidth) / count
                    height: parent.height
                    roundedSide: index === 0 ? QMCustomRoundedRect.RoundedSide.Left
                                             : index === count - 1 ? QMCustomRoundedRect.RoundedSide.Right
                                                                   : QMCustomRoundedRect.RoundedSide.None
                    text: model.day
                    active: model.status && days.enabled
                    onClicked: model.status = !active
                }
                QMCustomBorderLine {
                    visible: index < count - 1
                    height: parent.height
                }
            }
        }
    }
}
