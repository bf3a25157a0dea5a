<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>qtgui</name>
    <message>
        <source>Are you sure you want to restore the file?</source>
        <translation>Вы уверены, что хотите восстановить файл?</translation>
    </message>
    <message>
        <source>Restoring the file may be dangerous.</source>
        <translation>Восстановление файла может быть опасным.</translation>
    </message>
    <message>
        <source>System memory</source>
        <translation>Системная память</translation>
    </message>
    <message>
        <source>Startup objects</source>
        <translation>Объекты автозапуска</translation>
    </message>
    <message>
        <source>Boot sectors</source>
        <translation>Загрузочные секторы</translation>
    </message>
    <message>
        <source>Efi boot objects</source>
        <translation>Загрузочные объекты EFI</translation>
    </message>
    <message>
        <source>System volume</source>
        <translation>Системный том</translation>
    </message>
    <message>
        <source>System volumes</source>
        <translation>Системные тома</translation>
    </message>
    <message>
        <source>All volumes</source>
        <translation>Все тома</translation>
    </message>
    <message>
        <source>en</source>
        <translation>ru</translation>
    </message>
    <message>
        <source>more than hour</source>
        <translation>более часа</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Пропустить</translation>
    </message>
    <message>
        <source>Copy to quarantine</source>
        <translation>Поместить на карантин</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Disinfect</source>
        <translation>Вылечить</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Восстановить</translation>
    </message>
    <message>
        <source>Start scan</source>
        <translation>Начать проверку</translation>
    </message>
    <message>
        <source>Stop scan</source>
        <translation>Остановить проверку</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Информация</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>Событие</translation>
    </message>
    <message>
        <source>Object</source>
        <translation>Объект</translation>
    </message>
    <message>
        <source>Processing error</source>
        <translation>Ошибка обработки</translation>
    </message>
    <message>
        <source>File is password-protected</source>
        <translation>Файл защищён паролем</translation>
    </message>
    <message>
        <source>Probably dangerous</source>
        <translation>Возможно опасный</translation>
    </message>
    <message>
        <source>Detect</source>
        <translation>Обнаружено</translation>
    </message>
    <message>
        <source>Disinfected</source>
        <translation>Вылечено</translation>
    </message>
    <message>
        <source>Deleted</source>
        <translation>Удалено</translation>
    </message>
    <message>
        <source>Restored</source>
        <translation>Восстановлено</translation>
    </message>
    <message>
        <source>Copied to quarantine</source>
        <translation>Помещено на карантин</translation>
    </message>
    <message>
        <source>Disinfection error</source>
        <translation>Ошибка лечения</translation>
    </message>
    <message>
        <source>Quarantine error</source>
        <translation>Ошибка помещения на карантин</translation>
    </message>
    <message>
        <source>Restore error</source>
        <translation>Ошибка восстановления</translation>
    </message>
    <message>
        <source>Low risk</source>
        <translation>Низкий риск</translation>
    </message>
    <message>
        <source>Medium risk</source>
        <translation>Средний риск</translation>
    </message>
    <message>
        <source>High risk</source>
        <translation>Высокий риск</translation>
    </message>
    <message>
        <source>Virus</source>
        <translation>Вирус</translation>
    </message>
    <message>
        <source>Trojan program</source>
        <translation>Троянская программа</translation>
    </message>
    <message>
        <source>Malicious program</source>
        <translation>Вредоносная программа</translation>
    </message>
    <message>
        <source>Auto-dialer</source>
        <translation>Программа автодозвона</translation>
    </message>
    <message>
        <source>Legal software that can be used by criminals to damage your computer or personal data</source>
        <translation>Легальная программа, которая может быть использована злоумышленниками для нанесения вреда компьютеру или личным данным</translation>
    </message>
    <message>
        <source>Object detected using RPN</source>
        <translation>Объект обнаружен с помощью RPN</translation>
    </message>
    <message>
        <source>Advertising software</source>
        <translation>Рекламная программа</translation>
    </message>
    <message>
        <source>End User License Agreement and RPN Statement</source>
        <translation>Лицензионное соглашение и положение о службе RPN</translation>
    </message>
    <message>
        <source>Please configure the network connection.</source>
        <translation>Настройте подключение к сети.</translation>
    </message>
    <message>
        <source>The proxy server is requesting a user name and password.</source>
        <translation>Прокси-сервер запрашивает имя пользователя и пароль.</translation>
    </message>
    <message>
        <source>Authentification required</source>
        <translation>Требуется аутентификация</translation>
    </message>
    <message>
        <source>System reboot is required.

Perform reboot now?</source>
        <translation>Требуется перезагрузка системы.

Выполнить перезагрузку сейчас?</translation>
    </message>
    <message>
        <source>The system will be rebooted after %1 seconds</source>
        <translation>Система будет перезагружена через %1 с</translation>
    </message>
    <message>
        <source>System update</source>
        <translation>Обновление системы</translation>
    </message>
    <message>
        <source>New ISO file is available for downloading</source>
        <translation>Доступен для загрузки новый ISO-файл</translation>
    </message>
    <message>
        <source>Advanced Disinfection</source>
        <translation>Расширенное лечение</translation>
    </message>
    <message>
        <source>Unfortunately, the browser could not be opened automatically.    
Please copy the link and open it in your browser.</source>
        <translation>К сожалению, не удалось автоматически открыть браузер.    
Скопируйте ссылку и откройте её в браузере.</translation>
    </message>
    <message>
        <source>MD5:</source>
        <translation>MD5:</translation>
    </message>
    <message>
        <source>SHA256:</source>
        <translation>SHA256:</translation>
    </message>
    <message>
        <source>Scan in progress...</source>
        <translation>Идёт проверка...</translation>
    </message>
    <message>
        <source>Scan stops...</source>
        <translation>Проверка останавливается...</translation>
    </message>
    <message>
        <source>Scan completed</source>
        <translation>Проверка завершена</translation>
    </message>
    <message>
        <source>Analysis of the system in progress...</source>
        <translation>Идёт анализ системы...</translation>
    </message>
    <message>
        <source>Analysis of the system stops...</source>
        <translation>Анализ системы останавливается...</translation>
    </message>
    <message>
        <source>Analysis of the system completed</source>
        <translation>Анализ системы завершён</translation>
    </message>
    <message>
        <source>Disinfection in progress...</source>
        <translation>Идёт лечение...</translation>
    </message>
    <message>
        <source>Disinfection completed</source>
        <translation>Лечение завершено</translation>
    </message>
    <message>
        <source>Calculating count of files</source>
        <translation>Подсчёт количества файлов</translation>
    </message>
    <message>
        <source>No threats found</source>
        <translation>Угрозы не обнаружены</translation>
    </message>
    <message>
        <source>Select an action for all found objects</source>
        <translation>Выберите действие для всех найденных объектов</translation>
    </message>
    <message>
        <source>Legal notices</source>
        <translation>Правовая информация</translation>
    </message>
</context>
<context>
    <name>ScanSettingsDlg</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Add object...</source>
        <translation>Добавить объект...</translation>
    </message>
    <message>
        <source>Restore default values</source>
        <translation>Восстановить значения по умолчанию</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>MessageBoxDlg</name>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>The window will be closed after %1 seconds</source>
        <translation>Окно будет закрыто через %1 с</translation>
    </message>
    <message>
        <source>The system will be rebooted after 10 seconds</source>
        <translation>Система будет перезагружена через 10 с</translation>
    </message>
</context>
<context>
    <name>InputDlg</name>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>ThreatListModel</name>
    <message>
        <source>Virus</source>
        <translation>Вирус</translation>
    </message>
    <message>
        <source>Trojan program</source>
        <translation>Троянская программа</translation>
    </message>
    <message>
        <source>Malicious program</source>
        <translation>Вредоносная программа</translation>
    </message>
    <message>
        <source>Auto-dialer</source>
        <translation>Программа автодозвона</translation>
    </message>
    <message>
        <source>Legal software that can be used by criminals to damage your computer or personal data</source>
        <translation>Легальная программа, которая может быть использована злоумышленниками для нанесения вреда компьютеру или личным данным</translation>
    </message>
    <message>
        <source>Object detected using RPN</source>
        <translation>Объект обнаружен с помощью RPN</translation>
    </message>
    <message>
        <source>Advertising software</source>
        <translation>Рекламная программа</translation>
    </message>
    <message>
        <source>Software for remote administration</source>
        <translation>Программа удалённого администрирования</translation>
    </message>
    <message>
        <source>Password management software</source>
        <translation>Программа управления паролями</translation>
    </message>
    <message>
        <source>User activity monitoring software</source>
        <translation>Программа слежения за действиями пользователя</translation>
    </message>
    <message>
        <source>Low risk</source>
        <translation>Низкий риск</translation>
    </message>
    <message>
        <source>Medium risk</source>
        <translation>Средний риск</translation>
    </message>
    <message>
        <source>High risk</source>
        <translation>Высокий риск</translation>
    </message>
</context>
<context>
    <name>ThreatDelegate</name>
    <message>
        <source>Please select action</source>
        <translation>Выберите действие</translation>
    </message>
</context>
<context>
    <name>ThreatListView</name>
    <message>
        <source>Collapse all</source>
        <translation>Свернуть все</translation>
    </message>
    <message>
        <source>Expend all</source>
        <translation>Развернуть все</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Копировать</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Выделить все</translation>
    </message>
</context>
<context>
    <name>ThreatInfoDlg</name>
    <message>
        <source>Details</source>
        <translation>Подробности</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>More information online</source>
        <translation>Подробнее в интернете</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>MainDlg</name>
    <message>
        <source>Tools</source>
        <translation>Инструменты</translation>
    </message>
    <message>
        <source>Quarantine</source>
        <translation>Карантин</translation>
    </message>
    <message>
        <source>Reports</source>
        <translation>Отчёты</translation>
    </message>
    <message>
        <source>Attention! This version is obsolete. Download latest version</source>
        <translation>Внимание! Эта версия устарела. Загрузите последнюю версию</translation>
    </message>
    <message>
        <source>Ready  to scan</source>
        <translation>Готов  к проверке</translation>
    </message>
    <message>
        <source>The Velmarund application is designed to detect malware, adware, legitimate programs that can be used by intruders to damage the computer or personal data, and allows the user to remove them.&lt;br&gt;&lt;br&gt;A reboot may be required after disinfection.&lt;br&gt;Please save all open documents before scan.&lt;br&gt;&lt;br&gt;The Velmarund application does not provide real-time protection.</source>
        <translation>Приложение Velmarund предназначено для обнаружения вредоносных и рекламных программ, а также легальных программ, которые могут быть использованы злоумышленниками для нанесения вреда компьютеру или личным данным, и позволяет их удалить.&lt;br&gt;&lt;br&gt;После лечения может потребоваться перезагрузка.&lt;br&gt;Перед проверкой сохраните все открытые документы.&lt;br&gt;&lt;br&gt;Приложение Velmarund не обеспечивает защиту в реальном времени.</translation>
    </message>
    <message>
        <source>Change settings</source>
        <translation>Изменить параметры</translation>
    </message>
    <message>
        <source>Scan completed</source>
        <translation>Проверка завершена</translation>
    </message>
    <message>
        <source>Finish:</source>
        <translation>Осталось:</translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation>00:00:00</translation>
    </message>
    <message>
        <source>Duration:</source>
        <translation>Длительность:</translation>
    </message>
    <message>
        <source>Processed:</source>
        <translation>Обработано:</translation>
    </message>
    <message>
        <source>0 objects,</source>
        <translation>0 объектов,</translation>
    </message>
    <message>
        <source>details</source>
        <translation>подробнее</translation>
    </message>
    <message>
        <source>no threats found</source>
        <translation>угрозы не обнаружены</translation>
    </message>
    <message>
        <source>Found:</source>
        <translation>Обнаружено:</translation>
    </message>
    <message>
        <source>0 objects</source>
        <translation>0 объектов</translation>
    </message>
    <message>
        <source>Neutralized:</source>
        <translation>Обезврежено:</translation>
    </message>
    <message>
        <source>Quarantined:</source>
        <translation>На карантине:</translation>
    </message>
    <message>
        <source>Object:</source>
        <translation>Объект:</translation>
    </message>
    <message>
        <source>Start scan</source>
        <translation>Начать проверку</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>More from Velmarund</source>
        <translation>Ещё от Velmarund</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>This version is obsolete.</source>
        <translation>Эта версия устарела.</translation>
    </message>
    <message>
        <source> &lt;a style=&quot;color:#088572;&quot; href = &quot;%1&quot;&gt;Update now&lt;/a&gt;</source>
        <translation> &lt;a style=&quot;color:#088572;&quot; href = &quot;%1&quot;&gt;Обновить&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Databases are corrupted.</source>
        <translation>Базы повреждены.</translation>
    </message>
    <message>
        <source> &lt;a style=&quot;color:#088572;&quot; href=&quot;%1&quot;&gt;Reload now&lt;/a&gt;</source>
        <translation> &lt;a style=&quot;color:#088572;&quot; href=&quot;%1&quot;&gt;Загрузить заново&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Limited mode. Run the application as root for better scanning quality</source>
        <translation>Ограниченный режим. Для более качественной проверки запустите приложение от имени root</translation>
    </message>
</context>
<context>
    <name>CCIModuleCheckingBox</name>
    <message>
        <source>object</source>
        <comment>one object</comment>
        <translation>объект</translation>
    </message>
    <message>
        <source>objects</source>
        <comment>ten, eleven objects</comment>
        <translation>объектов</translation>
    </message>
    <message>
        <source>no threats found</source>
        <translation>угрозы не обнаружены</translation>
    </message>
    <message>
        <source>detected %1 object</source>
        <comment>one object</comment>
        <translation>обнаружен %1 объект</translation>
    </message>
    <message>
        <source>detected %1 objects</source>
        <comment>two, three or four objects</comment>
        <translation>обнаружено %1 объекта</translation>
    </message>
    <message>
        <source>detected %1 objects</source>
        <comment>ten, eleven objects</comment>
        <translation>обнаружено %1 объектов</translation>
    </message>
</context>
<context>
    <name>greyMessageWidget</name>
    <message>
        <source>Not enough memory</source>
        <translation>Недостаточно памяти</translation>
    </message>
</context>
<context>
    <name>InitializationDlg</name>
    <message>
        <source>  Initialization</source>
        <translation>  Инициализация</translation>
    </message>
</context>
<context>
    <name>EulaDlg</name>
    <message>
        <source>Please read and accept the terms and conditions of the following documents in order to use the Velmarund application. If you do not agree to their terms and conditions, the app will not work.</source>
        <translation>Чтобы пользоваться приложением Velmarund, прочитайте и примите условия следующих документов. Если вы не согласны с их условиями, приложение работать не будет.</translation>
    </message>
    <message>
        <source>End User License Agreement and RPN Statement</source>
        <translation>Лицензионное соглашение и положение о службе RPN</translation>
    </message>
    <message>
        <source>I confirm that I have fully read, understand, and accept the terms and conditions of the End User License Agreement</source>
        <translation>Я подтверждаю, что полностью прочитал, понимаю и принимаю условия Лицензионного соглашения</translation>
    </message>
    <message>
        <source>I confirm that I have fully read, understand, and accept the terms and conditions of the RPN Statement</source>
        <translation>Я подтверждаю, что полностью прочитал, понимаю и принимаю условия Положения о службе RPN</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Decline</source>
        <translation>Отклонить</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Принять</translation>
    </message>
</context>
<context>
    <name>ActionsChoiceDlg</name>
    <message>
        <source>Select an action for found objects</source>
        <translation>Выберите действие для найденных объектов</translation>
    </message>
    <message>
        <source>Copy all to quarantine</source>
        <translation>Все на карантин</translation>
    </message>
    <message>
        <source>Neutralize all</source>
        <translation>Обезвредить все</translation>
    </message>
    <message>
        <source>Skip all</source>
        <translation>Пропустить все</translation>
    </message>
    <message>
        <source>Restore recommended actions</source>
        <translation>Вернуть рекомендуемые действия</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>No objects found</source>
        <translation>Объекты не найдены</translation>
    </message>
    <message>
        <source>%1 object found</source>
        <comment>one object</comment>
        <translation>Найден %1 объект</translation>
    </message>
    <message>
        <source>%1 objects found</source>
        <comment>two, three or four objects</comment>
        <translation>Найдено %1 объекта</translation>
    </message>
    <message>
        <source>%1 objects found</source>
        <comment>ten, eleven objects</comment>
        <translation>Найдено %1 объектов</translation>
    </message>
</context>
<context>
    <name>AdvAlertDlg</name>
    <message>
        <source>Malware detected</source>
        <translation>Обнаружена вредоносная программа</translation>
    </message>
    <message>
        <source>We recommend that you close all running programs and save your changes before computer reboot.</source>
        <translation>Перед перезагрузкой компьютера рекомендуем закрыть все запущенные программы и сохранить изменения.</translation>
    </message>
    <message>
        <source>Disinfect and reboot the computer</source>
        <translation>Вылечить и перезагрузить компьютер</translation>
    </message>
    <message>
        <source>Try to disinfect without computer reboot</source>
        <translation>Попробовать вылечить без перезагрузки</translation>
    </message>
    <message>
        <source>This method does not guarantee complete disinfection.</source>
        <translation>Этот способ не гарантирует полного лечения.</translation>
    </message>
    <message>
        <source>Disinfect with reboot will be started after %1 seconds</source>
        <translation>Лечение с перезагрузкой начнётся через %1 с</translation>
    </message>
</context>
<context>
    <name>CmdParamsHelp</name>
    <message>
        <source>Valid command line parameters:</source>
        <translation>Допустимые параметры командной строки:</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>AboutDlg</name>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Version: </source>
        <translation>Версия: </translation>
    </message>
    <message>
        <source>Databases release date: </source>
        <translation>Дата выпуска баз: </translation>
    </message>
    <message>
        <source>Databases are up to date</source>
        <translation>Базы актуальны</translation>
    </message>
    <message>
        <source>This program is provided as is, without warranty of any kind. The third-party components it uses are the property of their authors and are used under their own licences, which are listed in the legal notices shipped with the program.</source>
        <translation>Программа предоставляется «как есть», без каких-либо гарантий. Используемые в ней сторонние компоненты принадлежат их авторам и используются на условиях их собственных лицензий, перечисленных в юридических уведомлениях, поставляемых с программой.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Copyright © %1 The quibl developers. Velmarund is the interface of quibl, an on-demand malware scanner for Linux.</source>
        <translation>© %1 Разработчики quibl. Velmarund — интерфейс quibl, сканера вредоносных программ для Linux, запускаемого по требованию.</translation>
    </message>
    <message>
        <source>New version is available: </source>
        <translation>Доступна новая версия: </translation>
    </message>
    <message>
        <source>Databases are corrupted</source>
        <translation>Базы повреждены</translation>
    </message>
    <message>
        <source>Databases are out of date</source>
        <translation>Базы устарели</translation>
    </message>
    <message>
        <source>Development:The quibl developers|Scanning engine:The quibl engine team|Interface:The quibl interface team|Anti-virus databases:The quibl database team|Testing:The quibl test team|Thanks:Everyone who reports a problem|</source>
        <translation>Разработка:Разработчики quibl|Движок сканирования:Команда движка quibl|Интерфейс:Команда интерфейса quibl|Антивирусные базы:Команда баз quibl|Тестирование:Команда тестирования quibl|Благодарности:Всем, кто сообщает о проблемах|</translation>
    </message>
</context>
<context>
    <name>SystemAnalyzerDlg</name>
    <message>
        <source>System Analyzer</source>
        <translation>Анализатор системы</translation>
    </message>
    <message>
        <source>Ready to scan</source>
        <translation>Всё готово к проверке</translation>
    </message>
    <message>
        <source>System Analyzer collects information about the operating system for further investigation by virus analysts. Use this type of scan if you suspect an infection. After the scan is complete a folder with the system analyzer report will be opened.</source>
        <translation>Анализатор системы собирает сведения об операционной системе для дальнейшего исследования вирусными аналитиками. Используйте этот вид проверки, если подозреваете заражение. После завершения проверки откроется папка с отчётом анализатора системы.</translation>
    </message>
    <message>
        <source>The reports are stored unencrypted. We recommend to encrypt the report in a password protected archive. Send the report to a trusted recipient only.</source>
        <translation>Отчёты хранятся в незашифрованном виде. Рекомендуем поместить отчёт в архив, защищённый паролем. Отправляйте отчёт только доверенному получателю.</translation>
    </message>
    <message>
        <source>Start scan</source>
        <translation>Начать проверку</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>UtilsDlg</name>
    <message>
        <source>System Tools</source>
        <translation>Системные инструменты</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>System Analyzer</source>
        <translation>Анализатор системы</translation>
    </message>
</context>
<context>
    <name>CheckingDetailsDlg</name>
    <message>
        <source>Scan results</source>
        <translation>Результаты проверки</translation>
    </message>
    <message>
        <source>Show informational messages</source>
        <translation>Показывать информационные сообщения</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>No threats found</source>
        <translation>Угроз не обнаружено</translation>
    </message>
</context>
<context>
    <name>CheckingDetailsDelegate</name>
    <message>
        <source>Number of the checked objects is too large and cannot be displayed completely</source>
        <translation>Число проверенных объектов слишком велико, и они не могут быть показаны полностью</translation>
    </message>
</context>
<context>
    <name>CCITotalResultsDlg</name>
    <message>
        <source>Quarantined objects</source>
        <translation>Объекты в карантине</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Восстановить</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Save to password protected archive</source>
        <translation>Сохранить в архив с паролем</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Файл</translation>
    </message>
    <message>
        <source>Detected</source>
        <translation>Обнаружено</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>Дата</translation>
    </message>
    <message>
        <source>Quarantine</source>
        <translation>Карантин</translation>
    </message>
    <message>
        <source>Reports</source>
        <translation>Отчёты</translation>
    </message>
    <message>
        <source>More from Velmarund</source>
        <translation>Другие продукты Velmarund</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>TotalResultsDlg</name>
    <message>
        <source>More from Velmarund</source>
        <translation>Другие продукты Velmarund</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
</context>
<context>
    <name>ReportEventsModel</name>
    <message>
        <source>Time</source>
        <translation>Время</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Действие</translation>
    </message>
    <message>
        <source>Object name</source>
        <translation>Имя объекта</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Информация</translation>
    </message>
    <message>
        <source>The report of %1 is damaged and cannot be shown</source>
        <translation>Отчёт от %1 повреждён и не может быть показан</translation>
    </message>
</context>
<context>
    <name>OzvYixInstallerDlg</name>
    <message>
        <source>&lt;p style=&quot;line-height:130&quot;&gt;&lt;span&gt;The Velmarund application does not provide real-time protection.&lt;/span&gt;&lt;/p&gt;</source>
        <translation>&lt;p style=&quot;line-height:130&quot;&gt;&lt;span&gt;Приложение Velmarund не обеспечивает защиту в режиме реального времени.&lt;/span&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Do not show this offer again</source>
        <translation>Больше не показывать это предложение</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
</context>
<context>
    <name>MorvikBrowserDlg</name>
    <message>
        <source>We recommend that you install the programm and configure Morvik:</source>
        <translation>Рекомендуем установить программу и настроить Morvik:</translation>
    </message>
    <message>
        <source>Download and install Morvik Browser</source>
        <translation>Загрузить и установить Morvik Browser</translation>
    </message>
    <message>
        <source>Download and install search settings and extensions for Morvik</source>
        <translation>Установить настройки поиска и расширения для Morvik</translation>
    </message>
    <message>
        <source>By installing the recommended software you agree with the license agreements of &lt;a href=&quot;%1&quot;&gt;Morvik Browser&lt;/a&gt; and &lt;a href=&quot;%1&quot;&gt;desktop software&lt;/a&gt;.</source>
        <translation>Устанавливая рекомендуемое программное обеспечение, вы соглашаетесь с лицензионными соглашениями &lt;a href=&quot;%1&quot;&gt;Morvik Browser&lt;/a&gt; и &lt;a href=&quot;%1&quot;&gt;программ для компьютера&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>Do not show this offer again</source>
        <translation>Больше не показывать это предложение</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Accept and continue</source>
        <translation>Принять и продолжить</translation>
    </message>
</context>
<context>
    <name>qtgui</name>
    <message>
        <source>Unknown</source>
        <translation>Неизвестно</translation>
    </message>
    <message>
        <source>Memory (fileless) scanner</source>
        <translation>Проверка памяти (бесфайловые угрозы)</translation>
    </message>
    <message>
        <source>Startup scanner</source>
        <translation>Проверка объектов автозапуска</translation>
    </message>
    <message>
        <source>Boot scanner</source>
        <translation>Проверка загрузочных секторов</translation>
    </message>
    <message>
        <source>Custom folder scanner</source>
        <translation>Проверка выбранных папок</translation>
    </message>
    <message>
        <source>Efi scanner</source>
        <translation>Проверка EFI</translation>
    </message>
</context>
</TS>
