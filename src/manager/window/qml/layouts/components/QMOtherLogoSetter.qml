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

        Canvas {
            id: frame
            anchors.fill: parent
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: {
                // Dashed frame: straight parts 1 wide, corners 2 wide.
                var ctx = getContext("2d")
                var r = QMConst.logoFieldRadius
                var w = width, h = height
                ctx.reset()
                ctx.strokeStyle = QMConst.defaultButtonColor
                ctx.lineWidth = 1
                ctx.beginPath()
                // Dashes 3 long with gaps of 3 along the straight parts.
                for (var x = r; x < w - r; x += 6) {
                    ctx.moveTo(x, 0.5); ctx.lineTo(Math.min(x + 3, w - r), 0.5)
                    ctx.moveTo(x, h - 0.5); ctx.lineTo(Math.min(x + 3, w - r), h - 0.5)
                }
                for (var y = r; y < h - r; y += 6) {
                    ctx.moveTo(0.5, y); ctx.lineTo(0.5, Math.min(y + 3, h - r))
                    ctx.moveTo(w - 0.5, y); ctx.lineTo(w - 0.5, Math.min(y + 3, h - r))
                }
                ctx.stroke()
                ctx.lineWidth = 2
                ctx.beginPath()
                ctx.arc(r, r, r - 1, Math.PI, 1.5 * Math.PI)
                ctx.moveTo(w - r, 1); ctx.arc(w - r, r, r - 1, 1.5 * Math.PI, 2 * Math.PI)
                ctx.moveTo(w - 1, h - r); ctx.arc(w - r, h - r, r - 1, 0, 0.5 * Math.PI)
                ctx.moveTo(r, h - 1); ctx.arc(r, h - r, r - 1, 0.5 * Math.PI, Math.PI)
                ctx.stroke()
            }
        }
        Image {
            id: logo
            objectName: "logoImage"
            anchors.centerIn: parent
            source: roomManagerWindow.logoPath
            fillMode: Image.PreserveAspectFit
            sourceSize.height: setter.innerSide * 2
            width: Math.max(setter.innerSide, Math.min(QMConst.logoFieldMaxWidth,
                       implicitHeight > 0 ? implicitWidth * setter.innerSide / implicitHeight : setter.innerSide))
            height: setter.innerSide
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
