<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="es">
<context>
    <name>QMApplicationExtraParams</name>
    <message>
        <source>Additional parameters</source>
        <extracomment>Label of the field with additional command-line parameters of the room application</extracomment>
        <translation>Parámetros adicionales</translation>
    </message>
</context>
<context>
    <name>QMFooter</name>
    <message>
        <source>OK</source>
        <comment>OK button</comment>
        <extracomment>Footer button that saves the settings and closes the window</extracomment>
        <translation>ACEPTAR</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <comment>cancel button</comment>
        <extracomment>Footer button that drops the edits and closes the window</extracomment>
        <translation>CANCELAR</translation>
    </message>
</context>
<context>
    <name>QMLayoutAction</name>
    <message>
        <source>Start Room Service</source>
        <extracomment>Action page button that starts the room service</extracomment>
        <translation>Iniciar Room Service</translation>
    </message>
    <message>
        <source>Stop Room Service</source>
        <extracomment>Action page button that stops the room service</extracomment>
        <translation>Detener Room Service</translation>
    </message>
    <message>
        <source>Restart Room Service</source>
        <extracomment>Action page button that restarts the room service</extracomment>
        <translation>Reiniciar Room Service</translation>
    </message>
</context>
<context>
    <name>QMLayoutActivity</name>
    <message>
        <source>5 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>5 segundos</translation>
    </message>
    <message>
        <source>10 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>10 segundos</translation>
    </message>
    <message>
        <source>15 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>15 segundos</translation>
    </message>
    <message>
        <source>30 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>30 segundos</translation>
    </message>
    <message>
        <source>1 minute</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>1 minuto</translation>
    </message>
    <message>
        <source>2 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>2 minutos</translation>
    </message>
    <message>
        <source>3 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>3 minutos</translation>
    </message>
    <message>
        <source>5 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>5 minutos</translation>
    </message>
    <message>
        <source>10 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>10 minutos</translation>
    </message>
    <message>
        <source>15 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>15 minutos</translation>
    </message>
    <message>
        <source>20 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>20 minutos</translation>
    </message>
    <message>
        <source>25 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>25 minutos</translation>
    </message>
    <message>
        <source>30 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>30 minutos</translation>
    </message>
    <message>
        <source>1 hour</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>1 hora</translation>
    </message>
    <message>
        <source>2 hours</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>2 horas</translation>
    </message>
    <message>
        <source>%1 s</source>
        <extracomment>Stand-by time that is none of the options (set by hand in the settings file), in seconds</extracomment>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>Sleep mode</source>
        <extracomment>Section heading: the screen saver's stand-by</extracomment>
        <translation>Modo de suspensión</translation>
    </message>
    <message>
        <source>Enable stand-by mode</source>
        <extracomment>Switch that turns the stand-by on</extracomment>
        <translation>Activar el modo de espera</translation>
    </message>
    <message>
        <source>Maximum inactivity period</source>
        <extracomment>Label of the stand-by time drop-down</extracomment>
        <translation>Período máximo de inactividad</translation>
    </message>
    <message>
        <source>Activity periods</source>
        <extracomment>Section heading: the days and hours the displays are on</extracomment>
        <translation>Períodos de actividad</translation>
    </message>
    <message>
        <source>Enable activity settings</source>
        <extracomment>Switch that turns the activity schedule on</extracomment>
        <translation>Activar los ajustes de actividad</translation>
    </message>
    <message>
        <source>Select the days and hours when the displays should be turned on.</source>
        <extracomment>Hint above the day buttons</extracomment>
        <translation>Seleccione los días y las horas en que las pantallas deben estar encendidas.</translation>
    </message>
    <message>
        <source>Start</source>
        <extracomment>Label of the drop-down with the hour the displays turn on</extracomment>
        <translation>Inicio</translation>
    </message>
    <message>
        <source>End</source>
        <extracomment>Label of the drop-down with the hour the displays turn off</extracomment>
        <translation>Fin</translation>
    </message>
</context>
<context>
    <name>QMLayoutApplication</name>
    <message>
        <source>Output device</source>
        <extracomment>Section heading: where the room application is shown</extracomment>
        <translation>Dispositivo de salida</translation>
    </message>
    <message>
        <source>Monitor</source>
        <extracomment>Label of the monitor drop-down</extracomment>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>Indentify</source>
        <extracomment>Button that shows each monitor's number on its screen</extracomment>
        <translation>Identificar</translation>
    </message>
    <message>
        <source>The web manager is displayed on the same monitor</source>
        <extracomment>Warning under the monitor drop-down</extracomment>
        <translation>El gestor web se muestra en el mismo monitor</translation>
    </message>
    <message>
        <source>Authorization</source>
        <extracomment>Section heading: the PIN of the room</extracomment>
        <translation>Autorización</translation>
    </message>
    <message>
        <source>PIN</source>
        <extracomment>Label of the PIN field</extracomment>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Generate</source>
        <extracomment>Button that makes a new PIN</extracomment>
        <translation>Generar</translation>
    </message>
    <message>
        <source>Commands</source>
        <extracomment>Section heading: scripts run around the service</extracomment>
        <translation>Comandos</translation>
    </message>
    <message>
        <source>After start</source>
        <extracomment>Label of the field with the script run after the service starts</extracomment>
        <translation>Tras el inicio</translation>
    </message>
    <message>
        <source>Open...</source>
        <extracomment>Button that opens a file dialog</extracomment>
        <translation>Abrir...</translation>
    </message>
    <message>
        <source>On stop</source>
        <extracomment>Label of the field with the script run before the service stops</extracomment>
        <translation>Al detener</translation>
    </message>
    <message>
        <source>Additional video stream in the conference</source>
        <extracomment>Section heading: a second window of the room application with another video stream</extracomment>
        <translation>Flujo de vídeo adicional en la conferencia</translation>
    </message>
    <message>
        <source>Enable automatically</source>
        <extracomment>Switch that turns on the additional video stream</extracomment>
        <translation>Activar automáticamente</translation>
    </message>
    <message>
        <source>Select the monitor where the application window with the additional video stream will be displayed.</source>
        <extracomment>Hint under the additional video stream's monitor drop-down</extracomment>
        <translation>Seleccione el monitor en el que se mostrará la ventana de la aplicación con el flujo de vídeo adicional.</translation>
    </message>
</context>
<context>
    <name>QMLayoutOther</name>
    <message>
        <source>Language</source>
        <extracomment>Section heading: the language of the interface</extracomment>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>Language</source>
        <comment>label of language combo box</comment>
        <extracomment>Label of the language drop-down</extracomment>
        <translation>Idioma de la interfaz</translation>
    </message>
    <message>
        <source>Sleep mode type</source>
        <extracomment>Section heading: what the screen shows in stand-by</extracomment>
        <translation>Tipo de modo de suspensión</translation>
    </message>
    <message>
        <source>Display Logo</source>
        <extracomment>Switch: the stand-by screen shows the room logo</extracomment>
        <translation>Mostrar el logotipo</translation>
    </message>
    <message>
        <source>Display QR code</source>
        <extracomment>Switch: the stand-by screen shows the QR code</extracomment>
        <translation>Mostrar el código QR</translation>
    </message>
</context>
<context>
    <name>QMLayoutWebManager</name>
    <message>
        <source>Start mode</source>
        <extracomment>Section heading: how the web manager starts</extracomment>
        <translation>Modo de inicio</translation>
    </message>
    <message>
        <source>Output device</source>
        <extracomment>Section heading: where the web manager is shown</extracomment>
        <translation>Dispositivo de salida</translation>
    </message>
    <message>
        <source>Monitor</source>
        <extracomment>Label of the monitor drop-down</extracomment>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>Indentify</source>
        <extracomment>Button that shows each monitor's number on its screen</extracomment>
        <translation>Identificar</translation>
    </message>
    <message>
        <source>The application is displayed on the same screen</source>
        <extracomment>Warning under the monitor drop-down</extracomment>
        <translation>La aplicación se muestra en la misma pantalla</translation>
    </message>
    <message>
        <source>Position</source>
        <extracomment>Section heading: where on the screen the web manager is shown</extracomment>
        <translation>Posición</translation>
    </message>
    <message>
        <source>Connection</source>
        <extracomment>Section heading: the web manager's address and options</extracomment>
        <translation>Conexión</translation>
    </message>
    <message>
        <source>URL</source>
        <extracomment>Label of the web manager's address field</extracomment>
        <translation>URL</translation>
    </message>
    <message>
        <source>Set by default </source>
        <extracomment>Button that puts the room application's own address into the field</extracomment>
        <translation>Usar el predeterminado</translation>
    </message>
    <message>
        <source>Run as administrator</source>
        <extracomment>Switch: the web manager signs in as administrator</extracomment>
        <translation>Ejecutar como administrador</translation>
    </message>
    <message>
        <source>Force to use the system virtual keyboard (for touch screens)</source>
        <extracomment>Switch: the web manager always uses the desktop's on-screen keyboard</extracomment>
        <translation>Usar siempre el teclado virtual del sistema (para pantallas táctiles)</translation>
    </message>
</context>
<context>
    <name>QMLeftMenuBar</name>
    <message>
        <source>Action</source>
        <extracomment>Left menu button that opens the page with the service's start, stop and restart buttons</extracomment>
        <translation>Acciones</translation>
    </message>
    <message>
        <source>Application</source>
        <extracomment>Left menu button that opens the room application's settings</extracomment>
        <translation>Aplicación</translation>
    </message>
    <message>
        <source>Web
Manager</source>
        <extracomment>Left menu button that opens the web manager's settings; keep the line break</extracomment>
        <translation>Gestor
web</translation>
    </message>
    <message>
        <source>Activity</source>
        <extracomment>Left menu button that opens the stand-by and activity settings</extracomment>
        <translation>Actividad</translation>
    </message>
    <message>
        <source>Other</source>
        <extracomment>Left menu button that opens the language and logo settings</extracomment>
        <translation>Otros</translation>
    </message>
</context>
<context>
    <name>QMOtherLogoSetter</name>
    <message>
        <source>To upload a logo, click on the area on the left or drag and drop the selected file in svg format</source>
        <extracomment>Hint beside the logo field</extracomment>
        <translation>Para cargar un logotipo, haga clic en el área de la izquierda o arrastre y suelte en ella un archivo en formato svg</translation>
    </message>
    <message>
        <source>The image should be in svg format</source>
        <extracomment>Warning shown when the chosen logo file is not an SVG image</extracomment>
        <translation>La imagen debe estar en formato svg</translation>
    </message>
</context>
<context>
    <name>QMWebManagerPosition</name>
    <message>
        <source>Full Screen</source>
        <extracomment>Position of the web manager: over the whole screen</extracomment>
        <translation>Pantalla completa</translation>
    </message>
    <message>
        <source>Left</source>
        <extracomment>Position of the web manager: along the left edge</extracomment>
        <translation>Izquierda</translation>
    </message>
    <message>
        <source>Right</source>
        <extracomment>Position of the web manager: along the right edge</extracomment>
        <translation>Derecha</translation>
    </message>
</context>
<context>
    <name>QMWebManagerStartMode</name>
    <message>
        <source>Manual</source>
        <extracomment>Start mode of the web manager: started by hand</extracomment>
        <translation>Manual</translation>
    </message>
    <message>
        <source>Auto</source>
        <extracomment>Start mode of the web manager: started with the service</extracomment>
        <translation>Automático</translation>
    </message>
    <message>
        <source>Context menu</source>
        <extracomment>Start mode of the web manager: started from the tray icon's menu</extracomment>
        <translation>Menú contextual</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Can not parse command line with invalid arguments:
</source>
        <comment>This message will appear if there are errors in the command line parameters.</comment>
        <extracomment>Text of the warning box shown at start-up when the command line cannot be parsed; the arguments follow on the next line</extracomment>
        <translation>No se puede interpretar la línea de comandos porque contiene argumentos no válidos:
</translation>
    </message>
</context>
<context>
    <name>ZRQActivityWeekDaysModel</name>
    <message>
        <source>Mon</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>LUN</translation>
    </message>
    <message>
        <source>Tue</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>MAR</translation>
    </message>
    <message>
        <source>Wed</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>MIÉ</translation>
    </message>
    <message>
        <source>Thu</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>JUE</translation>
    </message>
    <message>
        <source>Fri</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>VIE</translation>
    </message>
    <message>
        <source>Sat</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>SÁB</translation>
    </message>
    <message>
        <source>Sun</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>DOM</translation>
    </message>
</context>
<context>
    <name>ZRQRoomManagerWindow</name>
    <message>
        <source>Monitor</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>Off</source>
        <comment>Monitor state</comment>
        <translation>Apagado</translation>
    </message>
    <message>
        <source>MainMonitor</source>
        <translation>Monitor principal</translation>
    </message>
    <message>
        <source>Hide</source>
        <comment>One of the options in the drop-down list. If this option is selected, the video stream will not be displayed.</comment>
        <translation>Ocultar</translation>
    </message>
    <message>
        <source>Open ...</source>
        <comment>"open file" dialog</comment>
        <translation>Abrir ...</translation>
    </message>
    <message>
        <source>The path of a script must not contain a double quote ("). Please rename the file or choose another one.</source>
        <translation>La ruta de un script no debe contener comillas dobles ("). Cambie el nombre del archivo o elija otro.</translation>
    </message>
    <message>
        <source>Choose an SVG file</source>
        <comment>window title</comment>
        <translation>Elija un archivo SVG</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Action</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Acciones</translation>
    </message>
    <message>
        <source>Application</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Aplicación</translation>
    </message>
    <message>
        <source>Web Manager</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Gestor web</translation>
    </message>
    <message>
        <source>Activity</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Actividad</translation>
    </message>
    <message>
        <source>Other</source>
        <extracomment>Page title in the header</extracomment>
        <translation>Otros</translation>
    </message>
</context>
<context>
    <name>ZRQRMTrayIcon</name>
    <message>
        <source>Settings ...</source>
        <comment>settings tray button</comment>
        <translation>Configuración …</translation>
    </message>
    <message>
        <source>Exit</source>
        <comment>exit tray button</comment>
        <translation>Salir</translation>
    </message>
</context>
</TS>
