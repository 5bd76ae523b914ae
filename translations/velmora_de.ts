<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>StationListFile</name>
    <message>
        <source>The file lists no stations.</source>
        <translation>Die Datei enthält keine Sender.</translation>
    </message>
    <message>
        <source>None of the file&apos;s entries is a station on the internet.</source>
        <translation>Keiner der Einträge der Datei ist ein Sender im Internet.</translation>
    </message>
    <message>
        <source>a file on this computer, not a station on the internet</source>
        <translation>eine Datei auf diesem Rechner, kein Sender im Internet</translation>
    </message>
    <message>
        <source>not a web address</source>
        <translation>keine Webadresse</translation>
    </message>
    <message>
        <source>a broken web address</source>
        <translation>eine fehlerhafte Webadresse</translation>
    </message>
    <message>
        <source>the address is longer than %1 characters</source>
        <translation>die Adresse ist länger als %1 Zeichen</translation>
    </message>
    <message>
        <source>already in the list</source>
        <translation>schon in der Liste</translation>
    </message>
    <message>
        <source>no address</source>
        <translation>keine Adresse</translation>
    </message>
    <message>
        <source>more than %1 stations in one file</source>
        <translation>mehr als %1 Sender in einer Datei</translation>
    </message>
    <message>
        <source>The file is larger than %1 MB, too large for a list of stations.</source>
        <translation>Die Datei ist größer als %1 MB, zu groß für eine Senderliste.</translation>
    </message>
    <message>
        <source>The file is empty.</source>
        <translation>Die Datei ist leer.</translation>
    </message>
    <message>
        <source>The file is a web page, not a list of stations.</source>
        <translation>Die Datei ist eine Webseite, keine Senderliste.</translation>
    </message>
    <message>
        <source>The file is not a list of stations: it holds binary data.</source>
        <translation>Die Datei ist keine Senderliste: Sie enthält Binärdaten.</translation>
    </message>
    <message>
        <source>The file is a single stream (HLS), not a list of stations.</source>
        <translation>Die Datei ist ein einzelner Stream (HLS), keine Senderliste.</translation>
    </message>
    <message>
        <source>The XSPF playlist declares entities of its own, which Velmora does not read.</source>
        <translation>Die XSPF-Wiedergabeliste deklariert eigene Entitäten, die Velmora nicht liest.</translation>
    </message>
    <message>
        <source>The file is XML, but not an XSPF playlist.</source>
        <translation>Die Datei ist XML, aber keine XSPF-Wiedergabeliste.</translation>
    </message>
    <message>
        <source>The XSPF playlist is broken at line %1: %2</source>
        <translation>Die XSPF-Wiedergabeliste ist in Zeile %1 fehlerhaft: %2</translation>
    </message>
</context>
<context>
    <name>URLParser</name>
    <message>
        <source>ConnectionFailed</source>
        <translation>Verbindung fehlgeschlagen</translation>
    </message>
    <message>
        <source>URL Parser Error</source>
        <translation>Fehler beim Lesen der Adresse</translation>
    </message>
    <message>
        <source>ErrorParsing</source>
        <translation>Die Adresse konnte nicht gelesen werden</translation>
    </message>
</context>
<context>
    <name>velmora::DescriptionPopupController</name>
    <message>
        <source>Station description</source>
        <translation>Senderbeschreibung</translation>
    </message>
    <message>
        <source>Social Page</source>
        <translation>Social-Media-Seite</translation>
    </message>
    <message>
        <source>Visit Website</source>
        <translation>Website besuchen</translation>
    </message>
</context>
<context>
    <name>velmora::HistoryModel</name>
    <message>
        <source>Title</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Sender</translation>
    </message>
    <message>
        <source>Heard</source>
        <translation>Gehört</translation>
    </message>
</context>
<context>
    <name>velmora::HistoryWindow</name>
    <message>
        <source>Velmora History</source>
        <translation>Velmora-Verlauf</translation>
    </message>
    <message>
        <source>Titles heard</source>
        <translation>Gehörte Titel</translation>
    </message>
    <message>
        <source>No titles yet. What the stations announce while you listen is listed here, the newest first.</source>
        <translation>Noch keine Titel. Was die Sender ansagen, während Sie zuhören, steht hier, das Neueste zuerst.</translation>
    </message>
    <message>
        <source>&amp;Play Station</source>
        <translation>Sender &amp;abspielen</translation>
    </message>
    <message>
        <source>&amp;Copy Title</source>
        <translation>Titel &amp;kopieren</translation>
    </message>
    <message>
        <source>&amp;Search the Web</source>
        <translation>Im &amp;Web suchen</translation>
    </message>
    <message>
        <source>C&amp;lear History…</source>
        <translation>&amp;Verlauf leeren…</translation>
    </message>
    <message>
        <source>This station cannot be played again.</source>
        <translation>Dieser Sender kann nicht mehr abgespielt werden.</translation>
    </message>
    <message>
        <source>Velmora kept too little of “%1” to find it again: it is not in the station list any more.</source>
        <translation>Velmora hat von „%1“ zu wenig behalten, um ihn wiederzufinden: Er steht nicht mehr in der Senderliste.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Clear the history?</source>
        <translation>Den Verlauf leeren?</translation>
    </message>
    <message>
        <source>Every title in it is removed. This cannot be undone.</source>
        <translation>Alle Titel darin werden entfernt. Das lässt sich nicht rückgängig machen.</translation>
    </message>
    <message>
        <source>Clear History</source>
        <translation>Verlauf leeren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>velmora::MainWindow</name>
    <message>
        <source>Velmora</source>
        <translation>Velmora</translation>
    </message>
    <message>
        <source>Station cover</source>
        <translation>Senderbild</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Sender</translation>
    </message>
    <message>
        <source>Station details</source>
        <translation>Senderdetails</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Station status</source>
        <translation>Senderstatus</translation>
    </message>
    <message>
        <source>Now playing</source>
        <translation>Aktueller Titel</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Lautstärke</translation>
    </message>
    <message>
        <source>Search stations</source>
        <translation>Sender suchen</translation>
    </message>
    <message>
        <source>Stations</source>
        <translation>Sender</translation>
    </message>
    <message>
        <source>Powered by the Velmora station directory</source>
        <translation>Bereitgestellt vom Velmora-Senderverzeichnis</translation>
    </message>
</context>
<context>
    <name>velmora::MainWindowController</name>
    <message>
        <source>Select a station</source>
        <translation>Sender auswählen</translation>
    </message>
    <message>
        <source>To begin, click on any station on the list below</source>
        <translation>Klicken Sie zum Starten auf einen Sender in der Liste unten</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Abspielen</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Copy Title</source>
        <translation>Titel kopieren</translation>
    </message>
    <message>
        <source>Searching…</source>
        <translation>Suche läuft …</translation>
    </message>
    <message>
        <source>The station directory did not answer the search.</source>
        <translation>Das Senderverzeichnis hat auf die Suche nicht geantwortet.</translation>
    </message>
    <message>
        <source>No station matches “%1”.</source>
        <translation>Kein Sender passt zu „%1“.</translation>
    </message>
    <message>
        <source>No stations to show yet.</source>
        <translation>Noch keine Sender vorhanden.</translation>
    </message>
    <message>
        <source>Getting Data...</source>
        <translation>Daten werden abgerufen ...</translation>
    </message>
    <message>
        <source>Pause Playing</source>
        <translation>Wiedergabe pausieren</translation>
    </message>
    <message>
        <source>Remove Favorite</source>
        <translation>Favorit entfernen</translation>
    </message>
    <message>
        <source>Mark station as Favorite</source>
        <translation>Sender als Favorit markieren</translation>
    </message>
    <message>
        <source>Add Favorite</source>
        <translation>Favorit hinzufügen</translation>
    </message>
    <message>
        <source>Open the station&apos;s website</source>
        <translation>Website des Senders öffnen</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>Wird gestartet ...</translation>
    </message>
    <message>
        <source>Please wait</source>
        <translation>Bitte warten</translation>
    </message>
    <message>
        <source>Loading stations…</source>
        <translation>Sender werden geladen …</translation>
    </message>
    <message>
        <source>connecting</source>
        <translation>verbindet</translation>
    </message>
    <message>
        <source>reconnecting</source>
        <translation>verbindet erneut</translation>
    </message>
    <message>
        <source>buffering</source>
        <translation>puffert</translation>
    </message>
    <message>
        <source>playing now</source>
        <translation>spielt</translation>
    </message>
    <message>
        <source>error connecting</source>
        <translation>Verbindungsfehler</translation>
    </message>
    <message>
        <source>Velmora cannot play any station: %1</source>
        <translation>Velmora kann keine Sender abspielen: %1</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>A new version (%1) of Velmora is available!</source>
        <translation>Eine neue Version (%1) von Velmora ist verfügbar!</translation>
    </message>
    <message>
        <source>Click &quot;Ok&quot; to download the newest version.</source>
        <translation>Klicken Sie auf „OK“, um die neueste Version herunterzuladen.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Skip This Version</source>
        <translation>Diese Version überspringen</translation>
    </message>
    <message>
        <source>Your version is up to date</source>
        <translation>Ihre Version ist aktuell</translation>
    </message>
    <message>
        <source>You are using the latest version of Velmora (%1).</source>
        <translation>Sie verwenden die neueste Version von Velmora (%1).</translation>
    </message>
    <message numerus="yes">
        <source>%Ln station(s) found</source>
        <translation>
            <numerusform>%Ln Sender gefunden</numerusform>
            <numerusform>%Ln Sender gefunden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln station(s)</source>
        <translation>
            <numerusform>%Ln Sender</numerusform>
            <numerusform>%Ln Sender</numerusform>
        </translation>
    </message>
    <message>
        <source>“%1” could not be kept among your favorites.</source>
        <translation>„%1“ konnte nicht als Favorit gespeichert werden.</translation>
    </message>
    <message>
        <source>“%1” could not be removed from your favorites.</source>
        <translation>„%1“ konnte nicht aus den Favoriten entfernt werden.</translation>
    </message>
    <message>
        <source>Stop Recording</source>
        <translation>Aufnahme beenden</translation>
    </message>
    <message>
        <source>Stop Recording (recording into “%1”)</source>
        <translation>Aufnahme beenden (nimmt auf in „%1“)</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnehmen</translation>
    </message>
    <message>
        <source>recording</source>
        <translation>nimmt auf</translation>
    </message>
    <message>
        <source>Remove from Your Stations</source>
        <translation>Aus Ihren Sendern entfernen</translation>
    </message>
    <message>
        <source>Keep as Your Station</source>
        <translation>Als eigenen Sender behalten</translation>
    </message>
    <message>
        <source>Remove “%1” from your stations?</source>
        <translation>„%1“ aus Ihren Sendern entfernen?</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Import Stations</source>
        <translation>Sender importieren</translation>
    </message>
    <message>
        <source>Station lists (*.m3u *.m3u8 *.pls *.xspf)</source>
        <translation>Senderlisten (*.m3u *.m3u8 *.pls *.xspf)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Export Stations</source>
        <translation>Sender exportieren</translation>
    </message>
    <message>
        <source>M3U8 playlist (*.m3u8)</source>
        <translation>M3U8-Wiedergabeliste (*.m3u8)</translation>
    </message>
    <message>
        <source>PLS playlist (*.pls)</source>
        <translation>PLS-Wiedergabeliste (*.pls)</translation>
    </message>
    <message>
        <source>XSPF playlist (*.xspf)</source>
        <translation>XSPF-Wiedergabeliste (*.xspf)</translation>
    </message>
    <message>
        <source>Velmora stations.m3u8</source>
        <translation>Velmora-Sender.m3u8</translation>
    </message>
    <message>
        <source>The stations could not be written to “%1”: %2</source>
        <translation>Die Sender konnten nicht nach „%1“ geschrieben werden: %2</translation>
    </message>
    <message>
        <source>%1 stations exported to “%2”.</source>
        <translation>%1 Sender nach „%2“ exportiert.</translation>
    </message>
    <message>
        <source>Left out: %1 (%2).</source>
        <translation>Ausgelassen: %1 (%2).</translation>
    </message>
    <message>
        <source> and %1 more</source>
        <translation> und %1 weitere</translation>
    </message>
    <message>
        <source>Imported “%1”.</source>
        <translation>„%1“ importiert.</translation>
    </message>
    <message>
        <source>“%1” could not be imported. Nothing was changed.</source>
        <translation>„%1“ konnte nicht importiert werden. Nichts wurde geändert.</translation>
    </message>
    <message>
        <source>Add Station…</source>
        <translation>Sender hinzufügen…</translation>
    </message>
    <message>
        <source>Edit Station…</source>
        <translation>Sender bearbeiten…</translation>
    </message>
    <message>
        <source>Remove Station…</source>
        <translation>Sender entfernen…</translation>
    </message>
</context>
<context>
    <name>velmora::MenuController</name>
    <message>
        <source>Show Velmora</source>
        <translation>Velmora anzeigen</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Abspielen</translation>
    </message>
    <message>
        <source>Copy Title</source>
        <translation>Titel kopieren</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>Einstellungen …</translation>
    </message>
    <message>
        <source>Request a Station…</source>
        <translation>Sender vorschlagen …</translation>
    </message>
    <message>
        <source>Contact Us…</source>
        <translation>Kontakt aufnehmen …</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Nach Aktualisierungen suchen …</translation>
    </message>
    <message>
        <source>About Velmora</source>
        <translation>Über Velmora</translation>
    </message>
    <message>
        <source>Quit Velmora</source>
        <translation>Velmora beenden</translation>
    </message>
    <message>
        <source>&amp;Velmora</source>
        <translation>&amp;Velmora</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Technical Problems</source>
        <translation>Technische Probleme</translation>
    </message>
    <message>
        <source>Velmora is over capacity.</source>
        <translation>Velmora ist derzeit überlastet.</translation>
    </message>
    <message>
        <source>Please wait a moment and try again.</source>
        <translation>Bitte warten Sie einen Moment und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Velmora: %1 playing</source>
        <translation>Velmora: %1 spielt</translation>
    </message>
    <message>
        <source>Velmora: %1</source>
        <translation>Velmora: %1</translation>
    </message>
    <message>
        <source>Velmora</source>
        <translation>Velmora</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnehmen</translation>
    </message>
    <message>
        <source>Stop Recording</source>
        <translation>Aufnahme beenden</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Aufnahme läuft</translation>
    </message>
    <message>
        <source>Add Station…</source>
        <translation>Sender hinzufügen…</translation>
    </message>
    <message>
        <source>Import Stations…</source>
        <translation>Sender importieren…</translation>
    </message>
    <message>
        <source>Export Stations…</source>
        <translation>Sender exportieren…</translation>
    </message>
    <message>
        <source>Volume %1%</source>
        <translation>Lautstärke %1 %</translation>
    </message>
</context>
<context>
    <name>velmora::Notifier</name>
    <message>
        <source>The station stopped and could not be reached again.</source>
        <translation>Der Sender ist abgebrochen und konnte nicht erneut erreicht werden.</translation>
    </message>
    <message>
        <source>The station could not be reached.</source>
        <translation>Der Sender konnte nicht erreicht werden.</translation>
    </message>
    <message>
        <source>Recording stopped</source>
        <translation>Aufnahme beendet</translation>
    </message>
</context>
<context>
    <name>velmora::OwnStations</name>
    <message>
        <source>Your stations could not be read. The file was kept as “%1”.</source>
        <translation>Ihre Sender konnten nicht gelesen werden. Die Datei wurde als „%1“ aufbewahrt.</translation>
    </message>
    <message>
        <source>Your stations could not be read from “%1”.</source>
        <translation>Ihre Sender konnten nicht aus „%1“ gelesen werden.</translation>
    </message>
    <message>
        <source>Your stations could not be saved in “%1”. Your changes are kept while Velmora runs.</source>
        <translation>Ihre Sender konnten nicht in „%1“ gespeichert werden. Ihre Änderungen bleiben erhalten, solange Velmora läuft.</translation>
    </message>
    <message>
        <source>Give the station a name.</source>
        <translation>Geben Sie dem Sender einen Namen.</translation>
    </message>
    <message>
        <source>Give the address of the station&apos;s stream or playlist.</source>
        <translation>Geben Sie die Adresse des Streams oder der Wiedergabeliste des Senders an.</translation>
    </message>
    <message>
        <source>“%1” is not a station&apos;s web address (http, https, mms, rtsp or rtmp).</source>
        <translation>„%1“ ist keine Webadresse eines Senders (http, https, mms, rtsp oder rtmp).</translation>
    </message>
    <message>
        <source>The cover must be an image&apos;s web address (http or https).</source>
        <translation>Das Cover muss die Webadresse eines Bildes sein (http oder https).</translation>
    </message>
    <message>
        <source>“%1” plays this address already.</source>
        <translation>„%1“ spielt diese Adresse schon.</translation>
    </message>
    <message>
        <source>You have a station named “%1” already.</source>
        <translation>Sie haben schon einen Sender namens „%1“.</translation>
    </message>
</context>
<context>
    <name>velmora::Panel</name>
    <message>
        <source>Velmora</source>
        <translation>Velmora</translation>
    </message>
</context>
<context>
    <name>velmora::PanelController</name>
    <message>
        <source>To begin, click on any station on the list below</source>
        <translation>Klicken Sie zum Starten auf einen Sender in der Liste unten</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Abspielen</translation>
    </message>
    <message>
        <source>Now playing</source>
        <translation>Aktueller Titel</translation>
    </message>
    <message>
        <source>playing now</source>
        <translation>spielt</translation>
    </message>
    <message>
        <source> buffering</source>
        <translation> puffert</translation>
    </message>
    <message>
        <source> connecting</source>
        <translation> verbindet</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Stop Recording</source>
        <translation>Aufnahme beenden</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnehmen</translation>
    </message>
    <message>
        <source>recording</source>
        <translation>nimmt auf</translation>
    </message>
</context>
<context>
    <name>velmora::SearchField</name>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
</context>
<context>
    <name>velmora::Session</name>
    <message>
        <source>Play a station to record it.</source>
        <translation>Spielen Sie einen Sender ab, um ihn aufzunehmen.</translation>
    </message>
    <message>
        <source>The station is still connecting: record it once it plays.</source>
        <translation>Der Sender verbindet sich noch: Nehmen Sie ihn auf, sobald er spielt.</translation>
    </message>
    <message>
        <source>Only a station that plays in Velmora can be recorded, not one that plays in a web page.</source>
        <translation>Nur ein Sender, der in Velmora spielt, kann aufgenommen werden, nicht einer, der in einer Webseite spielt.</translation>
    </message>
    <message>
        <source>Cannot record into “%1”: %2.</source>
        <translation>In „%1“ kann nicht aufgenommen werden: %2.</translation>
    </message>
    <message>
        <source>Recording stopped: the disk is full. What was recorded until then is kept.</source>
        <translation>Aufnahme beendet: Der Datenträger ist voll. Was bis dahin aufgenommen wurde, bleibt erhalten.</translation>
    </message>
    <message>
        <source>Recording stopped: “%1” has reached the largest file size allowed. What was recorded until then is kept.</source>
        <translation>Aufnahme beendet: „%1“ hat die größte erlaubte Dateigröße erreicht. Was bis dahin aufgenommen wurde, bleibt erhalten.</translation>
    </message>
    <message>
        <source>Recording stopped: “%1” cannot be written (%2). What was recorded until then is kept.</source>
        <translation>Aufnahme beendet: „%1“ kann nicht geschrieben werden (%2). Was bis dahin aufgenommen wurde, bleibt erhalten.</translation>
    </message>
</context>
<context>
    <name>velmora::SettingsWindow</name>
    <message>
        <source>Velmora Settings</source>
        <translation>Velmora-Einstellungen</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Request a station</source>
        <translation>Sender vorschlagen</translation>
    </message>
    <message>
        <source>Powered by</source>
        <translation>Basiert auf</translation>
    </message>
    <message>
        <source>Contact us</source>
        <translation>Kontakt</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Internet radio from around the world, one click away.</source>
        <translation>Internetradio aus aller Welt – nur einen Klick entfernt.</translation>
    </message>
    <message>
        <source>Missing a station? Tell us which one, and we will let you know once it is added.</source>
        <translation>Fehlt ein Sender? Sagen Sie uns, welcher, und wir benachrichtigen Sie, sobald er hinzugefügt wurde.</translation>
    </message>
    <message>
        <source>Station name:</source>
        <translation>Sendername:</translation>
    </message>
    <message>
        <source>Country (optional):</source>
        <translation>Land (optional):</translation>
    </message>
    <message>
        <source>City (optional):</source>
        <translation>Stadt (optional):</translation>
    </message>
    <message>
        <source>Your email:</source>
        <translation>Ihre E-Mail-Adresse:</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Vorschlag senden</translation>
    </message>
    <message>
        <source>Velmora is built on free software: Qt for its windows, FFmpeg to decode the stations, PulseAudio to play them, SQLite under its station directory, and libmicrohttpd to serve it. Station data comes from the Velmora directory, which you can host yourself.</source>
        <translation>Velmora basiert auf freier Software: Qt für die Fenster, FFmpeg zum Dekodieren der Sender, PulseAudio für die Wiedergabe, SQLite als Grundlage des Senderverzeichnisses und libmicrohttpd, um es bereitzustellen. Die Senderdaten stammen aus dem Velmora-Verzeichnis, das Sie auch selbst betreiben können.</translation>
    </message>
    <message>
        <source>Questions, ideas, a station that does not play? Write to us.</source>
        <translation>Fragen, Ideen, ein Sender, der nicht läuft? Schreiben Sie uns.</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Nachricht</translation>
    </message>
    <message>
        <source>Send Message</source>
        <translation>Nachricht senden</translation>
    </message>
    <message>
        <source>Show Velmora in the system tray</source>
        <translation>Velmora im Systembereich anzeigen</translation>
    </message>
    <message>
        <source>Show in the tray icon whether a station plays</source>
        <translation>Am Symbol im Systembereich anzeigen, ob ein Sender läuft</translation>
    </message>
    <message>
        <source>Reconnect when a station drops</source>
        <translation>Bei Verbindungsabbruch neu verbinden</translation>
    </message>
    <message>
        <source>What the station sends ahead (fastest start)</source>
        <translation>Was der Sender vorausschickt (schnellster Start)</translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation>%1 Sekunden</translation>
    </message>
    <message>
        <source>Bridge network drops of up to:</source>
        <translation>Netzaussetzer überbrücken bis:</translation>
    </message>
    <message>
        <source>A drop shorter than this is not heard. A longer margin makes a station start that much later.</source>
        <translation>Ein kürzerer Aussetzer ist nicht zu hören. Ein längerer Vorlauf lässt einen Sender entsprechend später beginnen.</translation>
    </message>
    <message>
        <source>Show a notification when the title changes</source>
        <translation>Benachrichtigung anzeigen, wenn der Titel wechselt</translation>
    </message>
    <message>
        <source>Start Velmora when I log in</source>
        <translation>Velmora bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>Quit Velmora</source>
        <translation>Velmora beenden</translation>
    </message>
    <message>
        <source>Velmora could not change how it starts</source>
        <translation>Velmora konnte den automatischen Start nicht ändern</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>New Version Available, Click to Download</source>
        <translation>Neue Version verfügbar, zum Herunterladen klicken</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Please add your email so we can send you a reply.</source>
        <translation>Bitte geben Sie Ihre E-Mail-Adresse an, damit wir Ihnen antworten können.</translation>
    </message>
    <message>
        <source>Please add your email</source>
        <translation>Bitte geben Sie Ihre E-Mail-Adresse an</translation>
    </message>
    <message>
        <source>Please enter a valid email address</source>
        <translation>Bitte geben Sie eine gültige E-Mail-Adresse ein</translation>
    </message>
    <message>
        <source>Message sent!</source>
        <translation>Nachricht gesendet!</translation>
    </message>
    <message>
        <source>Thank you for your message, we will take care of it shortly</source>
        <translation>Vielen Dank für Ihre Nachricht, wir kümmern uns in Kürze darum</translation>
    </message>
    <message>
        <source>Unable to send message</source>
        <translation>Die Nachricht konnte nicht gesendet werden</translation>
    </message>
    <message>
        <source>Please try again later.</source>
        <translation>Bitte versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>Please include your email so we can update you once the station is added.</source>
        <translation>Bitte geben Sie Ihre E-Mail-Adresse an, damit wir Sie benachrichtigen können, sobald der Sender hinzugefügt wurde.</translation>
    </message>
    <message>
        <source>Missing station name</source>
        <translation>Sendername fehlt</translation>
    </message>
    <message>
        <source>Please specify the station name, so we can know what to look for.</source>
        <translation>Bitte geben Sie den Namen des Senders an, damit wir wissen, wonach wir suchen sollen.</translation>
    </message>
    <message>
        <source>Request sent!</source>
        <translation>Vorschlag gesendet!</translation>
    </message>
    <message>
        <source>Thank you for sending the request, our admin team will take care of it shortly.</source>
        <translation>Vielen Dank für Ihren Vorschlag, unser Team kümmert sich in Kürze darum.</translation>
    </message>
    <message>
        <source>Unable to send request</source>
        <translation>Der Vorschlag konnte nicht gesendet werden</translation>
    </message>
    <message>
        <source>You are about to quit Velmora</source>
        <translation>Sie sind dabei, Velmora zu beenden</translation>
    </message>
    <message>
        <source>If you have a radio station playing, it will stop</source>
        <translation>Falls gerade ein Sender läuft, wird er angehalten</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Don&apos;t Quit</source>
        <translation>Nicht beenden</translation>
    </message>
    <message>
        <source>Do not show this message again</source>
        <translation>Diese Meldung nicht mehr anzeigen</translation>
    </message>
    <message>
        <source>Record into</source>
        <translation>Aufnehmen in</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Auswählen…</translation>
    </message>
    <message>
        <source>Record into:</source>
        <translation>Aufnehmen in:</translation>
    </message>
</context>
<context>
    <name>velmora::SleepTimerMenu</name>
    <message>
        <source>Sleep Timer</source>
        <translation>Schlaf-Timer</translation>
    </message>
    <message>
        <source>%1 Minutes</source>
        <translation>%1 Minuten</translation>
    </message>
    <message>
        <source>Other Time…</source>
        <translation>Andere Zeit…</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Stops in %1</source>
        <translation>Stoppt in %1</translation>
    </message>
    <message>
        <source>Stop the station after this many minutes:</source>
        <translation>Den Sender nach so vielen Minuten stoppen:</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>velmora::StationDialog</name>
    <message>
        <source>Edit Station</source>
        <translation>Sender bearbeiten</translation>
    </message>
    <message>
        <source>Add Station</source>
        <translation>Sender hinzufügen</translation>
    </message>
    <message>
        <source>The station&apos;s name</source>
        <translation>Der Name des Senders</translation>
    </message>
    <message>
        <source>http://… a stream, a playlist or a web page</source>
        <translation>http://… ein Stream, eine Wiedergabeliste oder eine Webseite</translation>
    </message>
    <message>
        <source>Optional</source>
        <translation>Optional</translation>
    </message>
    <message>
        <source>Optional: https://… an image</source>
        <translation>Optional: https://… ein Bild</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Adresse:</translation>
    </message>
    <message>
        <source>Genre:</source>
        <translation>Genre:</translation>
    </message>
    <message>
        <source>Cover:</source>
        <translation>Cover:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Sichern</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Trying the address…</source>
        <translation>Die Adresse wird ausprobiert…</translation>
    </message>
    <message>
        <source>Velmora could not play this address.</source>
        <translation>Velmora konnte diese Adresse nicht abspielen.</translation>
    </message>
    <message>
        <source>Keep Anyway</source>
        <translation>Trotzdem behalten</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Ändern</translation>
    </message>
</context>
<context>
    <name>velmora::StationListTransfer</name>
    <message>
        <source>no stream that plays outside Velmora (it plays in a web page, or the directory did not answer)</source>
        <translation>kein Stream, der außerhalb von Velmora spielt (er spielt in einer Webseite, oder das Verzeichnis hat nicht geantwortet)</translation>
    </message>
    <message>
        <source>“%1” could not be opened.</source>
        <translation>„%1“ konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>already one of your stations</source>
        <translation>schon einer Ihrer Sender</translation>
    </message>
    <message>
        <source>already a favorite</source>
        <translation>schon ein Favorit</translation>
    </message>
    <message>
        <source>Favorites added: %1. Your own stations added: %2.</source>
        <translation>Hinzugefügte Favoriten: %1. Hinzugefügte eigene Sender: %2.</translation>
    </message>
    <message>
        <source>Not added: %1.</source>
        <translation>Nicht hinzugefügt: %1.</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>and %1 more not added</source>
        <translation>und %1 weitere nicht hinzugefügt</translation>
    </message>
</context>
<context>
    <name>velmora::StationProbe</name>
    <message>
        <source>The station did not answer within %1 seconds.</source>
        <translation>Der Sender hat nicht innerhalb von %1 Sekunden geantwortet.</translation>
    </message>
    <message>
        <source>“%1” leads to no stream Velmora can play.</source>
        <translation>„%1“ führt zu keinem Stream, den Velmora abspielen kann.</translation>
    </message>
    <message>
        <source>Velmora could not open “%1”.</source>
        <translation>Velmora konnte „%1“ nicht öffnen.</translation>
    </message>
    <message>
        <source>Velmora could not reach “%1”.</source>
        <translation>Velmora konnte „%1“ nicht erreichen.</translation>
    </message>
    <message>
        <source>“%1” sends no audio.</source>
        <translation>„%1“ sendet kein Audio.</translation>
    </message>
    <message>
        <source>The station&apos;s stream “%1” did not answer: %2</source>
        <translation>Der Stream „%1“ des Senders hat nicht geantwortet: %2</translation>
    </message>
</context>
<context>
    <name>velmora::StationTableModel</name>
    <message>
        <source>Favorite</source>
        <translation>Favorit</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Frequency</source>
        <translation>Frequenz</translation>
    </message>
    <message>
        <source>Genre</source>
        <translation>Genre</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>Ort</translation>
    </message>
    <message>
        <source>Your own station</source>
        <translation>Ihr eigener Sender</translation>
    </message>
</context>
<context>
    <name>velmora::statusline</name>
    <message>
        <source>sleep timer %1</source>
        <translation>Schlaf-Timer %1</translation>
    </message>
</context>
</TS>
