import QtQuick 2.15
import QtQuick.Controls 2.15

// Drop-down box with its label on the frame's top edge.
//
// The page binds `index` to the row of the value it edits; the box always
// shows that row (also after its model was rebuilt: a binding that looks rows
// up reads `modelRevision`, so it is evaluated again) and `textWithoutRow`
// when the value has no row. The operator's pick is only reported through
// `activated(row)`: the page writes its value there, and the box then shows
// whatever the page's binding makes of it, so what it shows is always what
// is stored. Rows whose visible role is false are kept in the model (a box
// may show them as its current choice) but are hidden from the list and
// cannot be picked by any input: the keys step over them, and a pick of one
// (by a typed letter, say) is refused.
Item {
    id: box
    property string labelText
    property string textRole: "text"
    property string visibleRole: "visible"
    property string previewRole: ""
    property size previewSize: Qt.size(20, 20)
    property bool active: true
    property int popupVisibleItemsLimit: 9
    property int index: 0
    property string textWithoutRow: ""
    readonly property int modelRevision: revision
    property alias model: combo.model
    property alias comboBox: combo
    property int indicatorRightMargin: 0
    readonly property bool opened: combo.popup.visible
    readonly property string shownText: combo.displayText
    signal selectChanged(bool selected)
    signal activated(int row)

    property int revision: 0
    onIndexChanged: showIndex()
    Component.onCompleted: showIndex()

    function showIndex() {
        if (combo.currentIndex !== box.index)
            combo.currentIndex = box.index
    }
    function rowPickable(row) {
        if (row < 0 || row >= combo.count)
            return false
        if (box.visibleRole === "" || !combo.delegateModel || !combo.delegateModel.items)
            return true
        var element = combo.delegateModel.items.get(row)
        return !element || !element.model || element.model[box.visibleRole] !== false
    }
    function nextPickable(from, step) {
        for (var row = from + step; row >= 0 && row < combo.count; row += step)
            if (rowPickable(row))
                return row
        return -1
    }
    Connections {
        // Only item models have resets; a list of texts has none.
        target: box.model && box.model.modelReset !== undefined ? box.model : null
        ignoreUnknownSignals: true
        function onModelReset() {
            ++box.revision
            box.showIndex()
        }
    }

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
        displayText: box.index >= 0 ? currentText : box.textWithoutRow
        onActivated: {
            if (box.rowPickable(index))
                box.activated(index)
            box.showIndex()
        }
        // Up and Down step over hidden rows, in the open list and on the
        // closed box alike.
        Keys.onPressed: {
            if (event.key !== Qt.Key_Up && event.key !== Qt.Key_Down)
                return
            event.accepted = true
            var step = event.key === Qt.Key_Down ? 1 : -1
            var open = combo.popup.visible
            var to = box.nextPickable(open ? combo.highlightedIndex : combo.currentIndex, step)
            if (to < 0)
                return
            if (!open) {
                combo.currentIndex = to
                combo.activated(to)
                return
            }
            for (var n = 0; n < combo.count && combo.highlightedIndex !== to; ++n) {
                if (step > 0)
                    combo.incrementCurrentIndex()
                else
                    combo.decrementCurrentIndex()
            }
        }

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
