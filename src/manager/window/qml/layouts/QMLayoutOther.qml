import QtQuick 2.15
import ".."
import "components"

// Interface language, and what the stand-by screen shows.
Column {
    id: page
    spacing: QMConst.blockSpacing

    ListModel {
        id: languages
        ListElement { text: "English"; preview: "qrc:/icons/england.svg"; fileParticle: "en" }
        ListElement { text: "Russian"; preview: "qrc:/icons/russia.svg"; fileParticle: "ru" }
        ListElement { text: "Portuguese"; preview: "qrc:/icons/portugal.svg"; fileParticle: "pt" }
        ListElement { text: "Polish"; preview: "qrc:/icons/poland.svg"; fileParticle: "pl" }
        ListElement { text: "Spanish"; preview: "qrc:/icons/spain.svg"; fileParticle: "es" }
        ListElement { text: "Korean"; preview: "qrc:/icons/korean.svg"; fileParticle: "ko" }
    }
    function languageRow(code) {
        for (var i = 0; i < languages.count; ++i)
            if (languages.get(i).fileParticle === code)
                return i
        // A stored language that is not in the list: nothing chosen, and the
        // language is kept until the operator picks one.
        return -1
    }

    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: the language of the interface
            text: qsTr("Language")
        }
        QMComboBox {
            objectName: "languageBox"
            width: parent.width
            //: Label of the language drop-down
            labelText: qsTr("Language", "label of language combo box")
            model: languages
            previewRole: "preview"
            previewSize: Qt.size(QMConst.languageIconWidth, QMConst.languageIconHeight)
            index: page.languageRow(Qt.uiLanguage)
            onActivated: Qt.uiLanguage = languages.get(row).fileParticle
        }
    }
    Column {
        width: page.width
        spacing: QMConst.elementSpacing
        QMSectionHeading {
            width: parent.width
            //: Section heading: what the screen shows in stand-by
            text: qsTr("Sleep mode type")
        }
        QMSwitch {
            objectName: "logoSwitch"
            width: parent.width
            checked: roomManagerWindow.isLogoVisible
            onToggled: roomManagerWindow.isLogoVisible = checked
            //: Switch: the stand-by screen shows the room logo
            text: qsTr("Display Logo")
        }
        QMOtherLogoSetter {
            objectName: "logoSetter"
            width: parent.width
        }
        QMSwitch {
            objectName: "qrSwitch"
            width: parent.width
            checked: roomManagerWindow.isQrVisible
            onToggled: roomManagerWindow.isQrVisible = checked
            //: Switch: the stand-by screen shows the QR code
            text: qsTr("Display QR code")
        }
    }
}
