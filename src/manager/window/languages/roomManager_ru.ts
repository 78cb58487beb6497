<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="ru">
<context>
    <name>QMApplicationExtraParams</name>
    <message>
        <source>Additional parameters</source>
        <extracomment>Label of the field with additional command-line parameters of the room application</extracomment>
        <translation>Дополнительные параметры</translation>
    </message>
</context>
<context>
    <name>QMFooter</name>
    <message>
        <source>OK</source>
        <comment>OK button</comment>
        <extracomment>Footer button that saves the settings and closes the window</extracomment>
        <translation>OK</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <comment>cancel button</comment>
        <extracomment>Footer button that drops the edits and closes the window</extracomment>
        <translation>ОТМЕНА</translation>
    </message>
</context>
<context>
    <name>QMLayoutAction</name>
    <message>
        <source>Start Room Service</source>
        <extracomment>Action page button that starts the room service</extracomment>
        <translation>Запустить Room Service</translation>
    </message>
    <message>
        <source>Stop Room Service</source>
        <extracomment>Action page button that stops the room service</extracomment>
        <translation>Остановить Room Service</translation>
    </message>
    <message>
        <source>Restart Room Service</source>
        <extracomment>Action page button that restarts the room service</extracomment>
        <translation>Перезапустить Room Service</translation>
    </message>
</context>
<context>
    <name>QMLayoutActivity</name>
    <message>
        <source>5 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>5 секунд</translation>
    </message>
    <message>
        <source>10 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>10 секунд</translation>
    </message>
    <message>
        <source>15 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>15 секунд</translation>
    </message>
    <message>
        <source>30 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>30 секунд</translation>
    </message>
    <message>
        <source>1 minute</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>1 минута</translation>
    </message>
    <message>
        <source>2 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>2 минуты</translation>
    </message>
    <message>
        <source>3 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>3 минуты</translation>
    </message>
    <message>
        <source>5 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>5 минут</translation>
    </message>
    <message>
        <source>10 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>10 минут</translation>
    </message>
    <message>
        <source>15 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>15 минут</translation>
    </message>
    <message>
        <source>20 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>20 минут</translation>
    </message>
    <message>
        <source>25 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>25 минут</translation>
    </message>
    <message>
        <source>30 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>30 минут</translation>
    </message>
    <message>
        <source>1 hour</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>1 час</translation>
    </message>
    <message>
        <source>2 hours</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>2 часа</translation>
    </message>
    <message>
        <source>%1 s</source>
        <extracomment>Stand-by time that is none of the options (set by hand in the settings file), in seconds</extracomment>
        <translation>%1 с</translation>
    </message>
    <message>
        <source>Sleep mode</source>
        <extracomment>Section heading: the screen saver's stand-by</extracomment>
        <translation>Спящий режим</translation>
    </message>
    <message>
        <source>Enable stand-by mode</source>
        <extracomment>Switch that turns the stand-by on</extracomment>
        <translation>Включить режим ожидания</translation>
    </message>
    <message>
        <source>Maximum inactivity period</source>
        <extracomment>Label of the stand-by time drop-down</extracomment>
        <translation>Максимальный период бездействия</translation>
    </message>
    <message>
        <source>Activity periods</source>
        <extracomment>Section heading: the days and hours the displays are on</extracomment>
        <translation>Периоды активности</translation>
    </message>
    <message>
        <source>Enable activity settings</source>
        <extracomment>Switch that turns the activity schedule on</extracomment>
        <translation>Включить настройки активности</translation>
    </message>
    <message>
        <source>Select the days and hours when the displays should be turned on.</source>
        <extracomment>Hint above the day buttons</extracomment>
        <translation>Выберите дни и часы, когда дисплеи должны быть включены.</translation>
    </message>
    <message>
        <source>Start</source>
        <extracomment>Label of the drop-down with the hour the displays turn on</extracomment>
        <translation>Начало</translation>
    </message>
    <message>
        <source>End</source>
        <extracomment>Label of the drop-down with the hour the displays turn off</extracomment>
        <translation>Конец</translation>
    </message>
</context>
<context>
    <name>QMLayoutApplication</name>
    <message>
        <source>Output device</source>
        <extracomment>Section heading: where the room application is shown</extracomment>
        <translation>Устройство вывода</translation>
    </message>
    <message>
        <source>Monitor</source>
        <extracomment>Label of the monitor drop-down</extracomment>
        <translation>Монитор</translation>
    </message>
    <message>
        <source>Indentify</source>
        <extracomment>Button that shows each monitor's number on its screen</extracomment>
        <translation>Определить</translation>
    </message>
    <message>
        <source>The web manager is displayed on the same monitor</source>
        <extracomment>Warning under the monitor drop-down</extracomment>
        <translation>Веб-менеджер отображается на том же мониторе</translation>
    </message>
    <message>
        <source>Authorization</source>
        <extracomment>Section heading: the PIN of the room</extracomment>
        <translation>Авторизация</translation>
    </message>
    <message>
        <source>PIN</source>
        <extracomment>Label of the PIN field</extracomment>
        <translation>PIN-код</translation>
    </message>
    <message>
        <source>Generate</source>
        <extracomment>Button that makes a new PIN</extracomment>
        <translation>Создать</translation>
    </message>
    <message>
        <source>Commands</source>
        <extracomment>Section heading: scripts run around the service</extracomment>
        <translation>Команды</translation>
    </message>
    <message>
        <source>After start</source>
        <extracomment>Label of the field with the script run after the service starts</extracomment>
        <translation>После запуска</translation>
    </message>
    <message>
        <source>Open...</source>
        <extracomment>Button that opens a file dialog</extracomment>
        <translation>Открыть...</translation>
    </message>
    <message>
        <source>On stop</source>
        <extracomment>Label of the field with the script run before the service stops</extracomment>
        <translation>При остановке</translation>
    </message>
    <message>
        <source>Additional video stream in the conference</source>
        <extracomment>Section heading: a second window of the room application with another video stream</extracomment>
        <translation>Дополнительный видеопоток в конференции</translation>
    </message>
    <message>
        <source>Enable automatically</source>
        <extracomment>Switch that turns on the additional video stream</extracomment>
        <translation>Включать автоматически</translation>
    </message>
    <message>
        <source>Select the monitor where the application window with the additional video stream will be displayed.</source>
        <extracomment>Hint under the additional video stream's monitor drop-down</extracomment>
        <translation>Выберите монитор, на котором будет отображаться окно приложения с дополнительным видеопотоком.</translation>
    </message>
</context>
<context>
    <name>QMLayoutOther</name>
    <message>
        <source>Language</source>
        <extracomment>Section heading: the language of the interface</extracomment>
        <translation>Язык</translation>
    </message>
    <message>
        <source>Language</source>
        <comment>label of language combo box</comment>
        <extracomment>Label of the language drop-down</extracomment>
        <translation>Язык интерфейса</translation>
    </message>
    <message>
        <source>Sleep mode type</source>
        <extracomment>Section heading: what the screen shows in stand-by</extracomment>
        <translation>Вид спящего режима</translation>
    </message>
    <message>
        <source>Display Logo</source>
        <extracomment>Switch: the stand-by screen shows the room logo</extracomment>
        <translation>Показывать логотип</translation>
    </message>
    <message>
        <source>Display QR code</source>
        <extracomment>Switch: the stand-by screen shows the QR code</extracomment>
        <translation>Показывать QR-код</translation>
    </message>
</context>
<context>
    <name>QMLayoutWebManager</name>
    <message>
        <source>Start mode</source>
        <extracomment>Section heading: how the web manager starts</extracomment>
        <translation>Режим запуска</translation>
    </message>
    <message>
        <source>Output device</source>
        <extracomment>Section heading: where the web manager is shown</extracomment>
        <translation>Устройство вывода</translation>
    </message>
    <message>
        <source>Monitor</source>
        <extracomment>Label of the monitor drop-down</extracomment>
        <translation>Монитор</translation>
    </message>
    <message>
        <source>Indentify</source>
        <extracomment>Button that shows each monitor's number on its screen</extracomment>
        <translation>Определить</translation>
    </message>
    <message>
        <source>The application is displayed on the same screen</source>
        <extracomment>Warning under the monitor drop-down</extracomment>
        <translation>Приложение отображается на том же экране</translation>
    </message>
    <message>
        <source>Position</source>
        <extracomment>Section heading: where on the screen the web manager is shown</extracomment>
        <translation>Расположение</translation>
    </message>
    <message>
        <source>Connection</source>
        <extracomment>Section heading: the web manager's address and options</extracomment>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>URL</source>
        <extracomment>Label of the web manager's address field</extracomment>
        <translation>URL</translation>
    </message>
    <message>
        <source>Set by default </source>
        <extracomment>Button that puts the room application's own address into the field</extracomment>
        <translation>По умолчанию</translation>
    </message>
    <message>
        <source>Run as administrator</source>
        <extracomment>Switch: the web manager signs in as administrator</extracomment>
        <translation>Запускать от имени администратора</translation>
    </message>
    <message>
        <source>Force to use the system virtual keyboard (for touch screens)</source>
        <extracomment>Switch: the web manager always uses the desktop's on-screen keyboard</extracomment>
        <translation>Всегда использовать системную виртуальную клавиатуру (для сенсорных экранов)</translation>
    </message>
</context>
<context>
    <name>QMLeftMenuBar</name>
    <message>
        <source>Action</source>
        <extracomment>Left menu button that opens the page with the service's start, stop and restart buttons</extracomment>
        <translation>Действия</translation>
    </message>
    <message>
        <source>Application</source>
        <extracomment>Left menu button that opens the room application's settings</extracomment>
        <translation>Приложение</translation>
    </message>
    <message>
        <source>Web
Manager</source>
        <extracomment>Left menu button that opens the web manager's settings; keep the line break</extracomment>
        <translation>Веб-
менеджер</translation>
    </message>
    <message>
        <source>Activity</source>
        <extracomment>Left menu button that opens the stand-by and activity settings</extracomment>
        <translation>Активность</translation>
    </message>
    <message>
        <source>Other</source>
        <extracomment>Left menu button that opens the language and logo settings</extracomment>
        <translation>Другое</translation>
    </message>
</context>
<context>
    <name>QMOtherLogoSetter</name>
    <message>
        <source>To upload a logo, click on the area on the left or drag and drop the selected file in svg format</source>
        <extracomment>Hint beside the logo field</extracomment>
        <translation>Чтобы загрузить логотип, нажмите на область слева или перетащите в неё файл в формате svg</translation>
    </message>
    <message>
        <source>The image should be in svg format</source>
        <extracomment>Warning shown when the chosen logo file is not an SVG image</extracomment>
        <translation>Изображение должно быть в формате svg</translation>
    </message>
</context>
<context>
    <name>QMWebManagerPosition</name>
    <message>
        <source>Full Screen</source>
        <extracomment>Position of the web manager: over the whole screen</extracomment>
        <translation>Весь экран</translation>
    </message>
    <message>
        <source>Left</source>
        <extracomment>Position of the web manager: along the left edge</extracomment>
        <translation>Слева</translation>
    </message>
    <message>
        <source>Right</source>
        <extracomment>Position of the web manager: along the right edge</extracomment>
        <translation>Справа</translation>
    </message>
</context>
<context>
    <name>QMWebManagerStartMode</name>
    <message>
        <source>Manual</source>
        <extracomment>Start mode of the web manager: started by hand</extracomment>
        <translation>Вручную</translation>
    </message>
    <message>
        <source>Auto</source>
        <extracomment>Start mode of the web manager: started with the service</extracomment>
        <translation>Авто</translation>
    </message>
    <message>
        <source>Context menu</source>
        <extracomment>Start mode of the web manager: started from the tray icon's menu</extracomment>
        <translation>Контекстное меню</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Can not parse command line with invalid arguments:
</source>
        <comment>This message will appear if there are errors in the command line parameters.</comment>
        <extracomment>Text of the warning box shown at start-up when the command line cannot be parsed; the arguments follow on the next line</extracomment>
        <translation>Не удалось разобрать командную строку, так как она содержит недопустимые аргументы:
</translation>
    </message>
</context>
<context>
    <name>ZRQActivityWeekDaysModel</name>
    <message>
        <source>Mon</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>ПН</translation>
    </message>
    <message>
        <source>Tue</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>ВТ</translation>
    </message>
    <message>
        <source>Wed</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>СР</translation>
    </message>
    <message>
        <source>Thu</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>ЧТ</translation>
    </message>
    <message>
        <source>Fri</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>ПТ</translation>
    </message>
    <message>
        <source>Sat</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>СБ</translation>
    </message>
    <message>
        <source>Sun</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>ВС</translation>
    </message>
</context>
<context>
    <name>ZRQRoomManagerWindow</name>
    <message>
        <source>Monitor</source>
        <translation>Монитор</translation>
    </message>
    <message>
        <source>Off</source>
        <comment>Monitor state</comment>
        <translation>Выкл.</translation>
    </message>
    <message>
        <source>MainMonitor</source>
        <translation>Основной монитор</translation>
    </message>
    <message>
        <source>Hide</source>
        <comment>One of the options in the drop-down list. If this option is selected, the video stream will not be displayed.</comment>
        <translation>Скрыть</translation>
    </message>
    <message>
        <source>Open ...</source>
        <comment>"open file" dialog</comment>
        <translation>Открыть ...</translation>
    </message>
    <message>
        <source>The path of a script must not contain a double quote ("). Please rename the file or choose another one.</source>
        <translation>Путь к сценарию не должен содержать двойную кавычку ("). Переименуйте файл или выберите другой.</translation>
    </message>
    <message>
        <source>Choose an SVG file</source>
        <comment>window title</comment>
        <translation>Выберите файл SVG</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Action</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Действия</translation>
    </message>
    <message>
        <source>Application</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Приложение</translation>
    </message>
    <message>
        <source>Web Manager</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Веб-менеджер</translation>
    </message>
    <message>
        <source>Activity</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Активность</translation>
    </message>
    <message>
        <source>Other</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Другое</translation>
    </message>
</context>
<context>
    <name>ZRQRMTrayIcon</name>
    <message>
        <source>Settings ...</source>
        <comment>settings tray button</comment>
        <translation>Настройки …</translation>
    </message>
    <message>
        <source>Exit</source>
        <comment>exit tray button</comment>
        <translation>Выйти</translation>
    </message>
</context>
</TS>
