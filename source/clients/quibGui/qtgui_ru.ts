<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>qtgui</name>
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
        <source>Select an action for all found objects</source>
        <translation>Выберите действие для всех найденных объектов</translation>
    </message>
    <message>
        <source>Legal notices</source>
        <translation>Правовая информация</translation>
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
</TS>
