import QtQuick 2.15
import QtQuick.Controls 2.15

// Drop-down box with its label on the frame's top edge. Rows whose visible
// role is false are kept in the model (a box may show them as its current
// choice) but are hidden from the list and cannot be picked. `activated` is
// emitted only for a row the operator picks.
Item {
    id: box
    property string labelText
    property string textRole: "text"
    property string visibleRole: "visible"
    property string previewRole: ""
    property size previewSize: Qt.size(20, 20)
    property bool active: true
    property int popupVisibleItemsLimit: 9
    property alias index: combo.currentIndex
    property alias model: combo.model
    property alias comboBox: combo
    property int indicatorRightMargin: 0
    readonly property bool opened: combo.popup.visible
    signal selectChanged(bool selected)
    signal activated(int index)

    implicitHeight: QMConst.defaultFieldHeight
    enabled: active
    opacity: active ? 1 : QMConst.defaultInactiveOpacity

    function rowValue(row, role) {
        if (row < 0 || !combo.model)
            return undefined
        if (Array.isArray(combo.model))
            return role === "" ? combo.model[row] : undefined
        if (combo.model.get !== undefined && combo.model.count !== undefined) {
            var element = combo.model.get(row)
            return element ? (role === "" ? element : element[role]) : undefined
        }
        return undefined
    }
    readonly property string currentPreview: previewRole !== "" ? (rowValue(combo.currentIndex, previewRole) || "") : ""

    ComboBox {
        id: combo
        anchors.fill: parent
        textRole: box.textRole
        font.family: QMConst.defaultFont
        font.pixelSize: QMConst.defaultFontSize
        onActivated: box.activated(index)

        background: Rectangle {
            color: "white"
            radius: QMConst.defaultBorderRadius
            border.width: QMConst.defaultBorderWidth
            border.color: combo.popup.visible ? QMConst.defaultButtonColor
                                              : box.active ? QMConst.defaultBorderColor : QMConst.paleGreyColor
        }
        contentItem: Row {
            leftPadding: QMConst.comboBoxHPadding
            spacing: 8
            Image {
                anchors.verticalCenter: parent.verticalCenter
                visible: box.previewRole !== "" && source != ""
                source: box.currentPreview
                sourceSize: box.previewSize
                width: box.previewSize.width
                height: box.previewSize.height
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: combo.width - QMConst.comboBoxHPadding - QMConst.indicatorSide - box.indicatorRightMargin - 16
                text: combo.displayText
                font: combo.font
                color: QMConst.defaultTextColor
                elide: Text.ElideRight
            }
        }
        indicator: Image {
            x: combo.width - width - 8 - box.indicatorRightMargin
            y: (combo.height - height) / 2
            width: QMConst.indicatorSide
            height: QMConst.indicatorSide
            sourceSize: Qt.size(QMConst.indicatorSide, QMConst.indicatorSide)
            source: "qrc:/icons/arrowDropDown.svg"
            rotation: combo.popup.visible ? 180 : 0
        }
        delegate: ItemDelegate {
            id: row
            readonly property var visibleValue: box.visibleRole !== "" && model ? model[box.visibleRole] : undefined
            readonly property bool rowVisible: visibleValue !== false
            readonly property string rowText: combo.textRole !== "" ? model[combo.textRole] : modelData
            readonly property string rowPreview: box.previewRole !== "" ? model[box.previewRole] : ""
            width: combo.width - 2
            height: rowVisible ? QMConst.defaultFieldHeight : 0
            visible: rowVisible
            enabled: rowVisible
            highlighted: combo.highlightedIndex === index
            padding: 0
            contentItem: Item {
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: QMConst.comboBoxHPadding
                    spacing: 8
                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: box.previewRole !== ""
                        source: row.rowPreview
                        sourceSize: box.previewSize
                        width: box.previewSize.width
                        height: box.previewSize.height
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.rowText
                        font: combo.font
                        color: index === combo.currentIndex ? QMConst.defaultButtonColor : QMConst.defaultTextColor
                    }
                }
                Image {
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: index === combo.currentIndex
                    width: QMConst.checkMarkSide
                    height: QMConst.checkMarkSide
                    sourceSize: Qt.size(QMConst.checkMarkSide, QMConst.checkMarkSide)
                    source: "qrc:/icons/check.svg"
                }
            }
            background: Rectangle {
                color: index === combo.currentIndex ? QMConst.comboBoxChoosedBackColor
                                                    : row.highlighted ? QMConst.comboBoxHighlightColor : "white"
            }
        }
        popup: Popup {
            y: combo.height
            width: combo.width
            padding: 1
            implicitHeight: Math.min(list.contentHeight, box.popupVisibleItemsLimit * QMConst.defaultFieldHeight) + 2
            onVisibleChanged: box.selectChanged(visible)
            contentItem: ListView {
                id: list
                objectName: box.objectName ? box.objectName + "List" : ""
                clip: true
                implicitHeight: contentHeight
                model: combo.popup.visible ? combo.delegateModel : null
                currentIndex: combo.highlightedIndex
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }
            }
            background: Rectangle {
                color: "white"
                radius: QMConst.defaultBorderRadius
                border.width: QMConst.defaultBorderWidth
                border.color: QMConst.defaultBorderColor
            }
        }
    }
    Rectangle {
        visible: box.labelText !== ""
        x: QMConst.comboBoxHPadding - 8
        y: -height + QMConst.textFieldLabelRecess
        width: label.implicitWidth + 8
        height: label.implicitHeight
        color: "white"
        Text {
            id: label
            anchors.centerIn: parent
            text: box.labelText
            font.family: QMConst.defaultFont
            font.pixelSize: QMConst.labelFontSize
            color: combo.popup.visible ? QMConst.defaultButtonColor : QMConst.defaultTextColorLighter
        }
    }
}
