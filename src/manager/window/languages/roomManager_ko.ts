<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="ko">
<context>
    <name>QMApplicationExtraParams</name>
    <message>
        <source>Additional parameters</source>
        <extracomment>Label of the field with additional command-line parameters of the room application</extracomment>
        <translation>추가 매개변수</translation>
    </message>
</context>
<context>
    <name>QMFooter</name>
    <message>
        <source>OK</source>
        <comment>OK button</comment>
        <extracomment>Footer button that saves the settings and closes the window</extracomment>
        <translation>확인</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <comment>cancel button</comment>
        <extracomment>Footer button that drops the edits and closes the window</extracomment>
        <translation>취소</translation>
    </message>
</context>
<context>
    <name>QMLayoutAction</name>
    <message>
        <source>Start Room Service</source>
        <extracomment>Action page button that starts the room service</extracomment>
        <translation>Room Service 시작</translation>
    </message>
    <message>
        <source>Stop Room Service</source>
        <extracomment>Action page button that stops the room service</extracomment>
        <translation>Room Service 중지</translation>
    </message>
    <message>
        <source>Restart Room Service</source>
        <extracomment>Action page button that restarts the room service</extracomment>
        <translation>Room Service 다시 시작</translation>
    </message>
</context>
<context>
    <name>QMLayoutActivity</name>
    <message>
        <source>5 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>5초</translation>
    </message>
    <message>
        <source>10 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>10초</translation>
    </message>
    <message>
        <source>15 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>15초</translation>
    </message>
    <message>
        <source>30 seconds</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>30초</translation>
    </message>
    <message>
        <source>1 minute</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>1분</translation>
    </message>
    <message>
        <source>2 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>2분</translation>
    </message>
    <message>
        <source>3 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>3분</translation>
    </message>
    <message>
        <source>5 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>5분</translation>
    </message>
    <message>
        <source>10 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>10분</translation>
    </message>
    <message>
        <source>15 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>15분</translation>
    </message>
    <message>
        <source>20 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>20분</translation>
    </message>
    <message>
        <source>25 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>25분</translation>
    </message>
    <message>
        <source>30 minutes</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>30분</translation>
    </message>
    <message>
        <source>1 hour</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>1시간</translation>
    </message>
    <message>
        <source>2 hours</source>
        <extracomment>Stand-by time option</extracomment>
        <translation>2시간</translation>
    </message>
    <message>
        <source>%1 s</source>
        <extracomment>Stand-by time that is none of the options (set by hand in the settings file), in seconds</extracomment>
        <translation>%1초</translation>
    </message>
    <message>
        <source>Sleep mode</source>
        <extracomment>Section heading: the screen saver's stand-by</extracomment>
        <translation>절전 모드</translation>
    </message>
    <message>
        <source>Enable stand-by mode</source>
        <extracomment>Switch that turns the stand-by on</extracomment>
        <translation>대기 모드 사용</translation>
    </message>
    <message>
        <source>Maximum inactivity period</source>
        <extracomment>Label of the stand-by time drop-down</extracomment>
        <translation>최대 비활성 시간</translation>
    </message>
    <message>
        <source>Activity periods</source>
        <extracomment>Section heading: the days and hours the displays are on</extracomment>
        <translation>활성 시간대</translation>
    </message>
    <message>
        <source>Enable activity settings</source>
        <extracomment>Switch that turns the activity schedule on</extracomment>
        <translation>활성 시간 설정 사용</translation>
    </message>
    <message>
        <source>Select the days and hours when the displays should be turned on.</source>
        <extracomment>Hint above the day buttons</extracomment>
        <translation>디스플레이를 켜 둘 요일과 시간을 선택하세요.</translation>
    </message>
    <message>
        <source>Start</source>
        <extracomment>Label of the drop-down with the hour the displays turn on</extracomment>
        <translation>시작</translation>
    </message>
    <message>
        <source>End</source>
        <extracomment>Label of the drop-down with the hour the displays turn off</extracomment>
        <translation>종료</translation>
    </message>
</context>
<context>
    <name>QMLayoutApplication</name>
    <message>
        <source>Output device</source>
        <extracomment>Section heading: where the room application is shown</extracomment>
        <translation>출력 장치</translation>
    </message>
    <message>
        <source>Monitor</source>
        <extracomment>Label of the monitor drop-down</extracomment>
        <translation>모니터</translation>
    </message>
    <message>
        <source>Indentify</source>
        <extracomment>Button that shows each monitor's number on its screen</extracomment>
        <translation>식별</translation>
    </message>
    <message>
        <source>The web manager is displayed on the same monitor</source>
        <extracomment>Warning under the monitor drop-down</extracomment>
        <translation>웹 관리자가 같은 모니터에 표시됩니다</translation>
    </message>
    <message>
        <source>Authorization</source>
        <extracomment>Section heading: the PIN of the room</extracomment>
        <translation>인증</translation>
    </message>
    <message>
        <source>PIN</source>
        <extracomment>Label of the PIN field</extracomment>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Generate</source>
        <extracomment>Button that makes a new PIN</extracomment>
        <translation>생성</translation>
    </message>
    <message>
        <source>Commands</source>
        <extracomment>Section heading: scripts run around the service</extracomment>
        <translation>명령</translation>
    </message>
    <message>
        <source>After start</source>
        <extracomment>Label of the field with the script run after the service starts</extracomment>
        <translation>시작 후</translation>
    </message>
    <message>
        <source>Open...</source>
        <extracomment>Button that opens a file dialog</extracomment>
        <translation>열기...</translation>
    </message>
    <message>
        <source>On stop</source>
        <extracomment>Label of the field with the script run before the service stops</extracomment>
        <translation>중지 시</translation>
    </message>
    <message>
        <source>Additional video stream in the conference</source>
        <extracomment>Section heading: a second window of the room application with another video stream</extracomment>
        <translation>회의의 추가 비디오 스트림</translation>
    </message>
    <message>
        <source>Enable automatically</source>
        <extracomment>Switch that turns on the additional video stream</extracomment>
        <translation>자동으로 사용</translation>
    </message>
    <message>
        <source>Select the monitor where the application window with the additional video stream will be displayed.</source>
        <extracomment>Hint under the additional video stream's monitor drop-down</extracomment>
        <translation>추가 비디오 스트림이 있는 애플리케이션 창을 표시할 모니터를 선택하세요.</translation>
    </message>
</context>
<context>
    <name>QMLayoutOther</name>
    <message>
        <source>Language</source>
        <extracomment>Section heading: the language of the interface</extracomment>
        <translation>언어</translation>
    </message>
    <message>
        <source>Language</source>
        <comment>label of language combo box</comment>
        <extracomment>Label of the language drop-down</extracomment>
        <translation>인터페이스 언어</translation>
    </message>
    <message>
        <source>Sleep mode type</source>
        <extracomment>Section heading: what the screen shows in stand-by</extracomment>
        <translation>절전 화면 유형</translation>
    </message>
    <message>
        <source>Display Logo</source>
        <extracomment>Switch: the stand-by screen shows the room logo</extracomment>
        <translation>로고 표시</translation>
    </message>
    <message>
        <source>Display QR code</source>
        <extracomment>Switch: the stand-by screen shows the QR code</extracomment>
        <translation>QR 코드 표시</translation>
    </message>
</context>
<context>
    <name>QMLayoutWebManager</name>
    <message>
        <source>Start mode</source>
        <extracomment>Section heading: how the web manager starts</extracomment>
        <translation>시작 방식</translation>
    </message>
    <message>
        <source>Output device</source>
        <extracomment>Section heading: where the web manager is shown</extracomment>
        <translation>출력 장치</translation>
    </message>
    <message>
        <source>Monitor</source>
        <extracomment>Label of the monitor drop-down</extracomment>
        <translation>모니터</translation>
    </message>
    <message>
        <source>Indentify</source>
        <extracomment>Button that shows each monitor's number on its screen</extracomment>
        <translation>식별</translation>
    </message>
    <message>
        <source>The application is displayed on the same screen</source>
        <extracomment>Warning under the monitor drop-down</extracomment>
        <translation>애플리케이션이 같은 화면에 표시됩니다</translation>
    </message>
    <message>
        <source>Position</source>
        <extracomment>Section heading: where on the screen the web manager is shown</extracomment>
        <translation>위치</translation>
    </message>
    <message>
        <source>Connection</source>
        <extracomment>Section heading: the web manager's address and options</extracomment>
        <translation>연결</translation>
    </message>
    <message>
        <source>URL</source>
        <extracomment>Label of the web manager's address field</extracomment>
        <translation>URL</translation>
    </message>
    <message>
        <source>Set by default </source>
        <extracomment>Button that puts the room application's own address into the field</extracomment>
        <translation>기본값으로 설정</translation>
    </message>
    <message>
        <source>Run as administrator</source>
        <extracomment>Switch: the web manager signs in as administrator</extracomment>
        <translation>관리자 권한으로 실행</translation>
    </message>
    <message>
        <source>Force to use the system virtual keyboard (for touch screens)</source>
        <extracomment>Switch: the web manager always uses the desktop's on-screen keyboard</extracomment>
        <translation>시스템 가상 키보드 항상 사용(터치스크린용)</translation>
    </message>
</context>
<context>
    <name>QMLeftMenuBar</name>
    <message>
        <source>Action</source>
        <extracomment>Left menu button that opens the page with the service's start, stop and restart buttons</extracomment>
        <translation>동작</translation>
    </message>
    <message>
        <source>Application</source>
        <extracomment>Left menu button that opens the room application's settings</extracomment>
        <translation>애플리케이션</translation>
    </message>
    <message>
        <source>Web
Manager</source>
        <extracomment>Left menu button that opens the web manager's settings; keep the line break</extracomment>
        <translation>웹
관리자</translation>
    </message>
    <message>
        <source>Activity</source>
        <extracomment>Left menu button that opens the stand-by and activity settings</extracomment>
        <translation>활성 시간</translation>
    </message>
    <message>
        <source>Other</source>
        <extracomment>Left menu button that opens the language and logo settings</extracomment>
        <translation>기타</translation>
    </message>
</context>
<context>
    <name>QMOtherLogoSetter</name>
    <message>
        <source>To upload a logo, click on the area on the left or drag and drop the selected file in svg format</source>
        <extracomment>Hint beside the logo field</extracomment>
        <translation>로고를 올리려면 왼쪽 영역을 클릭하거나 svg 형식의 파일을 끌어다 놓으세요</translation>
    </message>
    <message>
        <source>The image should be in svg format</source>
        <extracomment>Warning shown when the chosen logo file is not an SVG image</extracomment>
        <translation>이미지는 svg 형식이어야 합니다</translation>
    </message>
</context>
<context>
    <name>QMWebManagerPosition</name>
    <message>
        <source>Full Screen</source>
        <extracomment>Position of the web manager: over the whole screen</extracomment>
        <translation>전체 화면</translation>
    </message>
    <message>
        <source>Left</source>
        <extracomment>Position of the web manager: along the left edge</extracomment>
        <translation>왼쪽</translation>
    </message>
    <message>
        <source>Right</source>
        <extracomment>Position of the web manager: along the right edge</extracomment>
        <translation>오른쪽</translation>
    </message>
</context>
<context>
    <name>QMWebManagerStartMode</name>
    <message>
        <source>Manual</source>
        <extracomment>Start mode of the web manager: started by hand</extracomment>
        <translation>수동</translation>
    </message>
    <message>
        <source>Auto</source>
        <extracomment>Start mode of the web manager: started with the service</extracomment>
        <translation>자동</translation>
    </message>
    <message>
        <source>Context menu</source>
        <extracomment>Start mode of the web manager: started from the tray icon's menu</extracomment>
        <translation>컨텍스트 메뉴</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Can not parse command line with invalid arguments:
</source>
        <comment>This message will appear if there are errors in the command line parameters.</comment>
        <extracomment>Text of the warning box shown at start-up when the command line cannot be parsed; the arguments follow on the next line</extracomment>
        <translation>잘못된 인수가 있어 명령줄을 해석할 수 없습니다:
</translation>
    </message>
</context>
<context>
    <name>ZRQActivityWeekDaysModel</name>
    <message>
        <source>Mon</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>월</translation>
    </message>
    <message>
        <source>Tue</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>화</translation>
    </message>
    <message>
        <source>Wed</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>수</translation>
    </message>
    <message>
        <source>Thu</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>목</translation>
    </message>
    <message>
        <source>Fri</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>금</translation>
    </message>
    <message>
        <source>Sat</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>토</translation>
    </message>
    <message>
        <source>Sun</source>
        <comment>A tab name. Here, we are talking about the abbreviated day name. The abbreviation should be up to 3 characters. Your translation should be in uppercase letters.</comment>
        <translation>일</translation>
    </message>
</context>
<context>
    <name>ZRQRoomManagerWindow</name>
    <message>
        <source>Monitor</source>
        <translation>모니터</translation>
    </message>
    <message>
        <source>Off</source>
        <comment>Monitor state</comment>
        <translation>꺼짐</translation>
    </message>
    <message>
        <source>MainMonitor</source>
        <translation>기본 모니터</translation>
    </message>
    <message>
        <source>Hide</source>
        <comment>One of the options in the drop-down list. If this option is selected, the video stream will not be displayed.</comment>
        <translation>숨기기</translation>
    </message>
    <message>
        <source>Open ...</source>
        <comment>"open file" dialog</comment>
        <translation>열기 ...</translation>
    </message>
    <message>
        <source>The path of a script must not contain a double quote ("). Please rename the file or choose another one.</source>
        <translation>스크립트 경로에는 큰따옴표(")를 사용할 수 없습니다. 파일 이름을 바꾸거나 다른 파일을 선택하세요.</translation>
    </message>
    <message>
        <source>Choose an SVG file</source>
        <comment>window title</comment>
        <translation>SVG 파일 선택</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Action</source>
        <extracomment>Page title in the header</extracomment>
        <translation>동작</translation>
    </message>
    <message>
        <source>Application</source>
        <extracomment>Page title in the header</extracomment>
        <translation>애플리케이션</translation>
    </message>
    <message>
        <source>Web Manager</source>
        <extracomment>Page title in the header</extracomment>
        <translation>웹 관리자</translation>
    </message>
    <message>
        <source>Activity</source>
        <extracomment>Page title in the header</extracomment>
        <translation>활성 시간</translation>
    </message>
    <message>
        <source>Other</source>
        <extracomment>Page title in the header</extracomment>
        <translation>기타</translation>
    </message>
</context>
<context>
    <name>ZRQRMTrayIcon</name>
    <message>
        <source>Settings ...</source>
        <comment>settings tray button</comment>
        <translation>설정 ...</translation>
    </message>
    <message>
        <source>Exit</source>
        <comment>exit tray button</comment>
        <translation>나가기</translation>
    </message>
</context>
</TS>
