import QtQuick 2.15
import ".."

// The five page slots; one is visible at a time.
Item {
    id: controller
    property int current: 0

    function setLayout(page) {
        // Fields of the page being left hand over their texts before it unloads.
        roomManagerWindow.applyCurrentSettingsState()
        current = page
    }
    function openActionMenu() { setLayout(0) }
    function openApplicationMenu() { setLayout(1) }
    function openWebManagerMenu() { setLayout(2) }
    function openActivityMenu() { setLayout(3) }
    function openOtherMenu() { setLayout(4) }

    QMLayout { objectName: "layoutAction"; anchors.fill: parent; visible: controller.current === 0; pageFile: Qt.resolvedUrl("QMLayoutAction.qml") }
    QMLayout { objectName: "layoutApplication"; anchors.fill: parent; visible: controller.current === 1; pageFile: Qt.resolvedUrl("QMLayoutApplication.qml") }
    QMLayout { objectName: "layoutWebManager"; anchors.fill: parent; visible: controller.current === 2; pageFile: Qt.resolvedUrl("QMLayoutWebManager.qml") }
    QMLayout { objectName: "layoutActivity"; anchors.fill: parent; visible: controller.current === 3; pageFile: Qt.resolvedUrl("QMLayoutActivity.qml") }
    QMLayout { objectName: "layoutOther"; anchors.fill: parent; visible: controller.current === 4; pageFile: Qt.resolvedUrl("QMLayoutOther.qml") }
}
