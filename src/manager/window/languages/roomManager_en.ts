<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en">
<context>
    <name>QMApplicationExtraParams</name>
    <message>
        <source>Additional parameters</source>
        <extracomment>Label of the field with additional command-line parameters of the room application</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMFooter</name>
    <message>
        <source>OK</source>
        <comment>OK button</comment>
        <extracomment>Footer button that saves the settings and closes the window</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>CANCEL</source>
        <comment>cancel button</comment>
        <extracomment>Footer button that drops the edits and closes the window</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMLayoutAction</name>
    <message>
        <source>Start Room Service</source>
        <extracomment>Action page button that starts the room service</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Stop Room Service</source>
        <extracomment>Action page button that stops the room service</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Restart Room Service</source>
        <extracomment>Action page button that restarts the room service</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMLayoutActivity</name>
    <message>
        <source>5 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>10 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>15 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>30 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>1 minute</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>2 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>3 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>5 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>10 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>15 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>20 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>25 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>30 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>1 hour</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>2 hours</source>
        <extracomment>Stand-by time option</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>%1 s</source>
        <extracomment>Stand-by time that is none of the options (set by hand in the settings file), in seconds</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sleep mode</source>
        <extracomment>Section heading: the screen saver's stand-by</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Enable stand-by mode</source>
        <extracomment>Switch that turns the stand-by on</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Maximum inactivity period</source>
        <extracomment>Label of the stand-by time drop-down</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Activity periods</source>
        <extracomment>Section heading: the days and hours the displays are on</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Enable activity settings</source>
        <extracomment>Switch that turns the activity schedule on</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Select the days and hours when the displays should be turned on.</source>
        <extracomment>Hint above the day buttons</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Start</source>
        <extracomment>Label of the drop-down with the hour the displays turn on</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>End</source>
        <extracomment>Label of the drop-down with the hour the displays turn off</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMLayoutApplication</name>
    <message>
        <source>Output device</source>
        <extracomment>Section heading: where the room application is shown</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Monitor</source>
        <extracomment>Label of the monitor drop-down</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Indentify</source>
        <extracomment>Button that shows each monitor's number on its screen</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The web manager is displayed on the same monitor</source>
        <extracomment>Warning under the monitor drop-down</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Authorization</source>
        <extracomment>Section heading: the PIN of the room</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>PIN</source>
        <extracomment>Label of the PIN field</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Generate</source>
        <extracomment>Button that makes a new PIN</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Commands</source>
        <extracomment>Section heading: scripts run around the service</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>After start</source>
        <extracomment>Label of the field with the script run after the service starts</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Open...</source>
        <extracomment>Button that opens a file dialog</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>On stop</source>
        <extracomment>Label of the field with the script run before the service stops</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Additional video stream in the conference</source>
        <extracomment>Section heading: a second window of the room application with another video stream</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Enable automatically</source>
        <extracomment>Switch that turns on the additional video stream</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Select the monitor where the application window with the additional video stream will be displayed.</source>
        <extracomment>Hint under the additional video stream's monitor drop-down</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMLayoutOther</name>
    <message>
        <source>Language</source>
        <extracomment>Section heading: the language of the interface</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Language</source>
        <comment>label of language combo box</comment>
        <extracomment>Label of the language drop-down</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sleep mode type</source>
        <extracomment>Section heading: what the screen shows in stand-by</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Display Logo</source>
        <extracomment>Switch: the stand-by screen shows the room logo</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Display QR code</source>
        <extracomment>Switch: the stand-by screen shows the QR code</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMLayoutWebManager</name>
    <message>
        <source>Start mode</source>
        <extracomment>Section heading: how the web manager starts</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Output device</source>
        <extracomment>Section heading: where the web manager is shown</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Monitor</source>
        <extracomment>Label of the monitor drop-down</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Indentify</source>
        <extracomment>Button that shows each monitor's number on its screen</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The application is displayed on the same screen</source>
        <extracomment>Warning under the monitor drop-down</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Position</source>
        <extracomment>Section heading: where on the screen the web manager is shown</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Connection</source>
        <extracomment>Section heading: the web manager's address and options</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>URL</source>
        <extracomment>Label of the web manager's address field</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Set by default </source>
        <extracomment>Button that puts the room application's own address into the field</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Run as administrator</source>
        <extracomment>Switch: the web manager signs in as administrator</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Force to use the system virtual keyboard (for touch screens)</source>
        <extracomment>Switch: the web manager always uses the desktop's on-screen keyboard</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMLeftMenuBar</name>
    <message>
        <source>Action</source>
        <extracomment>Left menu button that opens the page with the service's start, stop and restart buttons</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Application</source>
        <extracomment>Left menu button that opens the room application's settings</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Web
Manager</source>
        <extracomment>Left menu button that opens the web manager's settings; keep the line break</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Activity</source>
        <extracomment>Left menu button that opens the stand-by and activity settings</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Other</source>
        <extracomment>Left menu button that opens the language and logo settings</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMOtherLogoSetter</name>
    <message>
        <source>To upload a logo, click on the area on the left or drag and drop the selected file in svg format</source>
        <extracomment>Hint beside the logo field</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The image should be in svg format</source>
        <extracomment>Warning shown when the chosen logo file is not an SVG image</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMWebManagerPosition</name>
    <message>
        <source>Full Screen</source>
        <extracomment>Position of the web manager: over the whole screen</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Left</source>
        <extracomment>Position of the web manager: along the left edge</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Right</source>
        <extracomment>Position of the web manager: along the right edge</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QMWebManagerStartMode</name>
    <message>
        <source>Manual</source>
        <extracomment>Start mode of the web manager: started by hand</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Auto</source>
        <extracomment>Start mode of the web manager: started with the service</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Context menu</source>
        <extracomment>Start mode of the web manager: started from the tray icon's menu</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Can not parse command line with invalid arguments:
</source>
        <comment>This message will appear if there are errors in the command line parameters.</comment>
        <extracomment>Text of the warning box shown at start-up when the command line cannot be parsed; the arguments follow on the next line</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>ZRQActivityWeekDaysModel</name>
    <message>
        <source>Mon</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Tue</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Wed</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Thu</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Fri</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sat</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Sun</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>ZRQRoomManagerWindow</name>
    <message>
        <source>Monitor</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Off</source>
        <comment>Monitor state</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>MainMonitor</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Hide</source>
        <comment>One of the options in the drop-down list. If this option is selected, the video stream will not be displayed.</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Open ...</source>
        <comment>"open file" dialog</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>The path of a script must not contain a double quote ("). Please rename the file or choose another one.</source>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Choose an SVG file</source>
        <comment>window title</comment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Action</source>
        <extracomment>Page title in the header</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Application</source>
        <extracomment>Page title in the header</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Web Manager</source>
        <extracomment>Page title in the header</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Activity</source>
        <extracomment>Page title in the header</extracomment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Other</source>
        <extracomment>Page title in the header</extracomment>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>ZRQRMTrayIcon</name>
    <message>
        <source>Settings ...</source>
        <comment>settings tray button</comment>
        <translation type="unfinished" />
    </message>
    <message>
        <source>Exit</source>
        <comment>exit tray button</comment>
        <translation type="unfinished" />
    </message>
</context>
</TS>
