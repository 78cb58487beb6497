import QtQuick 2.15
import "../.."

// The room logo: click to choose an SVG file or drop one; the cross puts the
// built-in logo back. A file in another format shows a warning for a while.
Item {
    id: setter
    implicitHeight: QMConst.logoFieldHeight
    readonly property int innerSide: QMConst.logoFieldHeight - 2 * QMConst.logoFieldMargin
    readonly property bool warningShown: warning.visible

    function showWarning() {
        warning.visible = true
        warningTimer.restart()
    }
    function hideWarning() {
        warningTimer.stop()
        warning.visible = false
    }

    Connections {
        target: roomManagerWindow
        function onLogoPathChanged(logoPath) { logo.source = logoPath }
        function onLogoFileHasIncorrectFormat() { setter.showWarning() }
    }
    Timer {
        id: warningTimer
        interval: QMConst.logoSetterWarningTime
        onTriggered: setter.hideWarning()
    }

    MouseArea {
        id: field
        objectName: "logoField"
        width: logo.width + 2 * QMConst.logoFieldMargin
        height: parent.height
        cursorShape: Qt.PointingHandCursor
        onClicked: roomManagerWindow.onSetLogoDialogPressed()

        // Dashed frame built from plain rectangles rather than a Canvas: a
        // Canvas paints only after a queued call once the scene graph is up,
        // so the page's first frame (and a screenshot of it) had no frame.
        Item {
            id: frame
            objectName: "logoFrame"
            anchors.fill: parent
            readonly property int r: QMConst.logoFieldRadius
            readonly property int dash: QMConst.logoFrameDash
            readonly property int thickness: QMConst.logoFrameLineWidth
            readonly property int horizontalDashes: Math.max(0, Math.floor((width - 2 * r + dash) / (2 * dash)))
            readonly property int verticalDashes: Math.max(0, Math.floor((height - 2 * r + dash) / (2 * dash)))
            // Dashes and gaps of equal length, centred on each straight part.
            readonly property real horizontalStart: (width - (2 * horizontalDashes - 1) * dash) / 2
            readonly property real verticalStart: (height - (2 * verticalDashes - 1) * dash) / 2

            Repeater {
                model: frame.horizontalDashes * 2
                Rectangle {
                    x: Math.round(frame.horizontalStart + Math.floor(index / 2) * 2 * frame.dash)
                    y: index % 2 ? frame.height - height : 0
                    width: frame.dash
                    height: frame.thickness
                    color: QMConst.defaultButtonColor
                }
            }
            Repeater {
                model: frame.verticalDashes * 2
                Rectangle {
                    x: index % 2 ? frame.width - width : 0
                    y: Math.round(frame.verticalStart + Math.floor(index / 2) * 2 * frame.dash)
                    width: frame.thickness
                    height: frame.dash
                    color: QMConst.defaultButtonColor
                }
            }
            // Corners: one quarter each of a rounded outline, cut out by clipping.
            Repeater {
                model: 4
                Item {
                    readonly property bool atRight: index === 1 || index === 2
                    readonly property bool atBottom: index >= 2
                    x: atRight ? frame.width - frame.r : 0
                    y: atBottom ? frame.height - frame.r : 0
                    width: frame.r
                    height: frame.r
                    clip: true
                    Rectangle {
                        x: parent.atRight ? -frame.r : 0
                        y: parent.atBottom ? -frame.r : 0
                        width: 2 * frame.r
                        height: 2 * frame.r
                        radius: frame.r
                        color: "transparent"
                        border.width: QMConst.logoFrameCornerWidth
                        border.color: QMConst.defaultButtonColor
                        antialiasing: true
                    }
                }
            }
        }
        // The logo's own (natural) size, apart from the picture drawn, whose
        // source size is set so that it is drawn sharp. Both load off the
        // main thread: the window never waits for a file.
        Image {
            id: natural
            objectName: "logoNaturalSize"
            visible: false
            asynchronous: true
            source: logo.source
        }
        Image {
            id: logo
            objectName: "logoImage"
            anchors.centerIn: parent
            source: roomManagerWindow.logoPath
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            // Its natural width up to the most the field takes, but never
            // narrower than it is high; at most the field's inner height.
            width: Math.max(setter.innerSide, Math.min(QMConst.logoFieldMaxWidth, natural.implicitWidth))
            height: setter.innerSide
            sourceSize: Qt.size(2 * width, 2 * height)
        }
        DropArea {
            anchors.fill: parent
            onDropped: {
                if (drop.hasUrls && drop.urls.length > 0) {
                    roomManagerWindow.logoPath = drop.urls[0].toString()
                    drop.accept()
                }
            }
        }
    }
    Image {
        objectName: "logoRemove"
        visible: !roomManagerWindow.isDefaultLogo
        x: field.width - width / 2 - 4
        y: -height / 2 + 4
        width: QMConst.tipIconSide
        height: QMConst.tipIconSide
        sourceSize: Qt.size(QMConst.tipIconSide, QMConst.tipIconSide)
        source: "qrc:/icons/remove.svg"
        MouseArea {
            anchors.fill: parent
            anchors.margins: -4
            onClicked: roomManagerWindow.setDefaultLogo()
        }
    }
    Row {
        id: hint
        objectName: "logoHint"
        visible: !warning.visible
        anchors.left: field.right
        anchors.leftMargin: QMConst.elementSpacing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: QMConst.tipIconSide
            height: QMConst.tipIconSide
            sourceSize: Qt.size(QMConst.tipIconSide, QMConst.tipIconSide)
            source: "qrc:/icons/tip.svg"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: hint.width - QMConst.tipIconSide - hint.spacing
            //: Hint beside the logo field
            text: qsTr("To upload a logo, click on the area on the left or drag and drop the selected file in svg format")
            font.family: QMConst.warningFont
            font.pixelSize: QMConst.warningLabelFontSize
            color: QMConst.defaultTextColorLighter
            wrapMode: Text.WordWrap
        }
    }
    Rectangle {
        id: warning
        objectName: "logoWarning"
        visible: false
        anchors.left: field.right
        anchors.leftMargin: QMConst.elementSpacing
        anchors.right: parent.right
        height: parent.height
        radius: QMConst.defaultBorderRadius
        color: QMConst.logoSetterWarningBackColor
        Row {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 12
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                radius: 4
                color: QMConst.logoSetterWarningIconBackColor
                Image {
                    anchors.centerIn: parent
                    width: QMConst.tipIconSide
                    height: QMConst.tipIconSide
                    sourceSize: Qt.size(QMConst.tipIconSide, QMConst.tipIconSide)
                    source: "qrc:/icons/tipWhite.svg"
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: warning.width - 24 - 2 * 12 - 2 * 12 - QMConst.tipIconSide
                //: Warning shown when the chosen logo file is not an SVG image
                text: qsTr("The image should be in svg format")
                font.family: QMConst.warningFont
                font.pixelSize: QMConst.warningLabelFontSize
                color: "white"
                wrapMode: Text.WordWrap
            }
            Image {
                objectName: "logoWarningClose"
                anchors.verticalCenter: parent.verticalCenter
                width: QMConst.tipIconSide
                height: QMConst.tipIconSide
                sourceSize: Qt.size(QMConst.tipIconSide, QMConst.tipIconSide)
                source: "qrc:/icons/exitWhite.svg"
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    onClicked: setter.hideWarning()
                }
            }
        }
    }
}
