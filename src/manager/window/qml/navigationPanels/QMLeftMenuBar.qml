import QtQuick 2.15
import ".."

// Logo and the five page buttons; exactly one is active.
Item {
    id: bar
    signal actionButtonPressed()
    signal applicationButtonPressed()
    signal webManagerButtonPressed()
    signal activityButtonPressed()
    signal otherButtonPressed()
    property int activeIndex: 0

    function choose(i) {
        activeIndex = i
        switch (i) {
        case 0: actionButtonPressed(); break
        case 1: applicationButtonPressed(); break
        case 2: webManagerButtonPressed(); break
        case 3: activityButtonPressed(); break
        case 4: otherButtonPressed(); break
        }
    }

    Column {
        anchors.top: parent.top
        anchors.topMargin: QMConst.leftMenuLogoMargin
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: QMConst.leftMenuLogoMargin
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: QMConst.logoWidth
            height: QMConst.logoWidth
            sourceSize: Qt.size(QMConst.logoWidth, QMConst.logoWidth)
            source: "qrc:/icons/Logo.svg"
        }
        Column {
            spacing: QMConst.elementSpacing
            QMLeftMenuButton {
                objectName: "menuAction"
                active: bar.activeIndex === 0
                //: Left menu button that opens the page with the service's start, stop and restart buttons
                text: qsTr("Action")
                icon: "qrc:/icons/action.svg"
                activeIcon: "qrc:/icons/actionMenuActive.svg"
                onClicked: bar.choose(0)
            }
            QMLeftMenuButton {
                objectName: "menuApplication"
                active: bar.activeIndex === 1
                //: Left menu button that opens the room application's settings
                text: qsTr("Application")
                icon: "qrc:/icons/applicationMenu.svg"
                activeIcon: "qrc:/icons/applicationMenuActive.svg"
                onClicked: bar.choose(1)
            }
            QMLeftMenuButton {
                objectName: "menuWebManager"
                active: bar.activeIndex === 2
                //: Left menu button that opens the web manager's settings; keep the line break
                text: qsTr("Web\nManager")
                icon: "qrc:/icons/webManagerMenu.svg"
                activeIcon: "qrc:/icons/webManagerMenuActive.svg"
                onClicked: bar.choose(2)
            }
            QMLeftMenuButton {
                objectName: "menuActivity"
                active: bar.activeIndex === 3
                //: Left menu button that opens the stand-by and activity settings
                text: qsTr("Activity")
                icon: "qrc:/icons/activityMenu.svg"
                activeIcon: "qrc:/icons/activityMenuActive.svg"
                onClicked: bar.choose(3)
            }
            QMLeftMenuButton {
                objectName: "menuOther"
                active: bar.activeIndex === 4
                //: Left menu button that opens the language and logo settings
                text: qsTr("Other")
                icon: "qrc:/icons/otherMenu.svg"
                activeIcon: "qrc:/icons/otherMenuActive.svg"
                onClicked: bar.choose(4)
            }
        }
    }
}
