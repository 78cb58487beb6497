pragma Singleton
import QtQuick 2.15

// Design constants of the settings window: sizes in pixels, colours as #AARRGGBB.
QtObject {
    readonly property int windowWidth: 720
    readonly property int windowHeight: 840
    readonly property int windowBorderWidth: 2
    readonly property int windowRadius: 20

    readonly property int headerHeight: 80
    readonly property int footerHeight: 68
    readonly property int leftMenuBarWidth: 100
    readonly property int contentMargins: 20
    readonly property int blockSpacing: 32
    readonly property int elementSpacing: 16
    // Room above a page's first field label and below its last element.
    readonly property int pageTopPadding: 12
    readonly property int pageBottomPadding: 24

    readonly property int footerButtonWidth: 88
    readonly property int footerButtonHeight: 36
    readonly property int footerSpacing: 20

    readonly property int lMenuButtonSize: 70
    readonly property int leftMenuIconSide: 20
    readonly property int leftMenuFontSize: 10
    readonly property int leftMenuLogoMargin: 28
    readonly property int logoWidth: 32

    readonly property int defaultFieldHeight: 40
    readonly property int defaultButtonSide: 40
    readonly property int defaultBorderRadius: 8
    readonly property int defaultBorderWidth: 1
    readonly property int headerCloseButtonSize: 24

    readonly property int defaultFontSize: 14
    readonly property int defaultLabelFontSize: 16
    readonly property int labelFontSize: 10
    readonly property int warningLabelFontSize: 12
    readonly property int headerFontSize: 20

    readonly property int comboBoxHPadding: 28
    readonly property int textFieldLabelRecess: 4
    readonly property int fieldAdditionalActionWidth: 113
    readonly property int indicatorRightMargin: 12
    readonly property int indicatorSide: 24
    readonly property int checkMarkSide: 20
    readonly property real defaultInactiveOpacity: 0.42

    readonly property int actionButtonHeight: 56
    readonly property int actionButtonIconBackSize: 40
    readonly property int actionButtonIconSide: 24

    readonly property int switchWidth: 40
    readonly property int switchHeight: 20
    readonly property int switchKnobMargin: 2
    readonly property int switchAnimDuration: 200

    readonly property int shadowRadius: 8
    readonly property int shadowSamples: 17
    readonly property int shadowVerticalOffset: 2
    readonly property color shadowColor: "#29000000"

    readonly property int webManagerButtonPosWidth: 178
    readonly property int webManagerButtonPosHeight: 110
    readonly property int webManagerFontSize: 12
    readonly property int webManagerPosRectWidth: 124
    readonly property int webManagerPosRectHeight: 60
    readonly property int webManagerPosRectSmallWidth: 21
    readonly property int webManagerPosRectSmallHeight: 8
    readonly property int webManagerPosSmallWidth: 28
    readonly property color webManagerPosCompColor: "#6BFFFFFF"
    readonly property color webManagerPosColor: "#FF66C1CA"
    readonly property color webManagerPosBackColor: "#0A000000"

    readonly property int languageIconWidth: 20
    readonly property int languageIconHeight: 15

    readonly property int logoFieldHeight: 44
    readonly property int logoFieldMargin: 10
    readonly property int logoFieldMaxWidth: 160
    readonly property int logoFieldRadius: 10
    // Logo field frame: dashes and gaps of one line width (3) along the
    // straight parts, corners drawn 2 wide.
    readonly property int logoFrameDash: 3
    readonly property int logoFrameLineWidth: 3
    readonly property int logoFrameCornerWidth: 2
    readonly property int logoSetterWarningTime: 4000
    readonly property int tipIconSide: 16

    readonly property string defaultFont: "Roboto"
    readonly property string warningFont: "Roboto"

    readonly property color defaultButtonColor: "#FF0097A7"
    readonly property color defaultAttributeColor: "#FF0097A7"
    readonly property color defaultBackgroundColor: "#FFFFFFFF"
    readonly property color defaultBorderColor: "#33000000"
    readonly property color paleGreyColor: "#14000000"
    readonly property color defaultTextColor: "#DE000000"
    readonly property color defaultTextColorLighter: "#8A000000"
    readonly property color defaultTextInactiveColor: "#61000000"
    readonly property color lMenuButtonActiveColor: "#290097A7"
    readonly property color comboBoxChoosedBackColor: "#140097A7"
    readonly property color comboBoxHighlightColor: "#f5f5f5"
    readonly property color defaultButtonPressBackColor: "#140097A7"
    readonly property color actionPressedIconBackColor: "#1F000000"

    // Footer buttons: the accent colour, lightly for hover, more for a press.
    readonly property color buttonHoverColor: "#0A0097A7"
    readonly property color buttonPressColor: "#1F0097A7"

    readonly property color actionStartIconBackColor: "#1F06994A"
    readonly property color actionStartHoverColor: "#0A06994A"
    readonly property color actionStartPressColor: "#1406994A"
    readonly property color actionStopIconBackColor: "#1FFE3D4A"
    readonly property color actionStopHoverColor: "#0AFE3D4A"
    readonly property color actionStopPressColor: "#14FE3D4A"
    readonly property color actionRestartIconBackColor: "#1FFEDF3D"
    readonly property color actionRestartHoverColor: "#0AFEDF3D"
    readonly property color actionRestartPressColor: "#14FEDF3D"

    readonly property color monitorWarningColor: "#f57f17"
    readonly property color logoSetterWarningBackColor: "#FFFE3D4A"
    readonly property color logoSetterWarningIconBackColor: "#4CFFFFFF"
}
