<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sr_Latn_RS">
<context>
    <name>AboutScreen</name>
    <message>
        <location filename="../about/AboutScreen.qml" line="61"/>
        <source>About</source>
        <translation>O aplikaciji</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="65"/>
        <source>Korvena is an application that uses a web based service intended for use by the Point of Sale (POS) devices for transformation of non-fiscal into fiscal invoices.</source>
        <translation>Korvena je multiplatformska aplikacija koja pruža uslugu obračuna poreza sa integracijom pametnih kartica.</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="72"/>
        <location filename="../about/AboutScreen.qml" line="74"/>
        <source>Version</source>
        <translation>Verzija</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="86"/>
        <source>Company</source>
        <translation>Kompanija</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="87"/>
        <source>Tamberlin LLC, Belgrade, Serbia</source>
        <translation>Tamberlin LLC</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="94"/>
        <source>Card Readers</source>
        <translation>Čitači</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="98"/>
        <source>No card readers found</source>
        <translation>Nije pronađen nijedan čitač</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="117"/>
        <source>Device Information</source>
        <translation>Informacije o uređaju</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="120"/>
        <source>Serial Number</source>
        <translation>Serijski broj</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="123"/>
        <source>Screen Resolution</source>
        <translation>Rezolucija ekrana</translation>
    </message>
    <message>
        <location filename="../about/AboutScreen.qml" line="129"/>
        <source>Available Memory</source>
        <translation>Dostupna memorija</translation>
    </message>
</context>
<context>
    <name>ErrorLogExportDialog</name>
    <message>
        <location filename="../about/widgets/ErrorLogExportDialog.qml" line="19"/>
        <source>Select Date Range</source>
        <translation>Izaberite period</translation>
    </message>
    <message>
        <location filename="../about/widgets/ErrorLogExportDialog.qml" line="40"/>
        <source>Start Date</source>
        <translation>Početni datum</translation>
    </message>
    <message>
        <location filename="../about/widgets/ErrorLogExportDialog.qml" line="42"/>
        <source>End Date</source>
        <translation>Krajnji datum</translation>
    </message>
    <message>
        <location filename="../about/widgets/ErrorLogExportDialog.qml" line="47"/>
        <source>Cancel</source>
        <translation>Otkaži</translation>
    </message>
    <message>
        <location filename="../about/widgets/ErrorLogExportDialog.qml" line="54"/>
        <source>Export</source>
        <translation>Izvezi</translation>
    </message>
</context>
<context>
    <name>MaintenanceDialogs</name>
    <message>
        <location filename="MaintenanceDialogs.qml" line="135"/>
        <source>Cancel</source>
        <translation>Otkaži</translation>
    </message>
</context>
<context>
    <name>MyAppBar</name>
    <message>
        <location filename="MyAppBar.qml" line="25"/>
        <source>Restart services</source>
        <translation>Restartuj servise</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="26"/>
        <source>Notify online</source>
        <translation>Obavesti online</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="27"/>
        <source>Install commands</source>
        <translation>Instaliraj komande</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="28"/>
        <source>Start local Audit</source>
        <translation>Pokreni lokalnu reviziju</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="29"/>
        <source>Create test invoice</source>
        <translation>Kreiraj test račun</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="30"/>
        <source>Last device invoice</source>
        <translation>Poslednji račun (uređaj)</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="31"/>
        <source>Last card invoice</source>
        <translation>Poslednji račun (kartica)</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="32"/>
        <source>Explore data</source>
        <translation>Istraži podatke</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="33"/>
        <source>Show status</source>
        <translation>Prikaži status</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="90"/>
        <source>Links</source>
        <translation>Linkovi</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="96"/>
        <source>Documentation</source>
        <translation>Dokumentacija</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="97"/>
        <source>Website</source>
        <translation>Veb sajt</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="98"/>
        <source>API Docs</source>
        <translation>API Dokumentacija</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="108"/>
        <source>Actions</source>
        <translation>Akcije</translation>
    </message>
    <message>
        <location filename="MyAppBar.qml" line="137"/>
        <source>Export Error Logs</source>
        <translation>Izvezi dnevnik grešaka</translation>
    </message>
</context>
<context>
    <name>korvena::MyAppBarModel</name>
    <message>
        <location filename="my_app_bar_model.cpp" line="204"/>
        <source>Confirm Restart</source>
        <translation>Potvrdi restart</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="206"/>
        <source>This will restart all SDC services. The application may be temporarily unavailable. Continue?</source>
        <translation>Ovo će restartovati sve SDC servise. Aplikacija može biti privremeno nedostupna. Nastaviti?</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="207"/>
        <location filename="my_app_bar_model.cpp" line="389"/>
        <source>Cancel</source>
        <translation>Otkaži</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="208"/>
        <source>Restart</source>
        <translation>Restartuj</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="212"/>
        <source>Restarting services...</source>
        <translation>Restartovanje servisa...</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="230"/>
        <source>Failed to restart services: %1</source>
        <translation>Neuspešno restartovanje servisa: %1</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="231"/>
        <location filename="my_app_bar_model.cpp" line="291"/>
        <location filename="my_app_bar_model.cpp" line="324"/>
        <location filename="my_app_bar_model.cpp" line="352"/>
        <location filename="my_app_bar_model.cpp" line="374"/>
        <location filename="my_app_bar_model.cpp" line="430"/>
        <location filename="my_app_bar_model.cpp" line="477"/>
        <location filename="my_app_bar_model.cpp" line="510"/>
        <location filename="my_app_bar_model.cpp" line="545"/>
        <source>Error</source>
        <translation>Greška</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="236"/>
        <source>Services restarted successfully</source>
        <translation>Servisi su uspešno restartovani</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="237"/>
        <location filename="my_app_bar_model.cpp" line="344"/>
        <location filename="my_app_bar_model.cpp" line="409"/>
        <location filename="my_app_bar_model.cpp" line="551"/>
        <source>Success</source>
        <translation>Uspešno</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="248"/>
        <source>Notifying online status...</source>
        <translation>Obaveštavanje o online statusu...</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="267"/>
        <source>Online status notified successfully</source>
        <translation>Online status uspešno prijavljen</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="267"/>
        <source>Failed to notify online status</source>
        <translation>Neuspešno prijavljivanje online statusa</translation>
    </message>
    <message>
        <source>Failed to create test invoice: %1</source>
        <translation>Neuspešno kreiranje test računa: %1</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="282"/>
        <source>Invalid file format</source>
        <translation>Neispravan format fajla</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="284"/>
        <location filename="my_app_bar_model.cpp" line="323"/>
        <source>Failed to import commands: %1</source>
        <translation>Neuspešan uvoz komandi: %1</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="299"/>
        <source>Processing commands...</source>
        <translation>Obrađivanje komandi...</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="307"/>
        <source>Updating configuration...</source>
        <translation>Ažuriranje konfiguracije...</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="343"/>
        <location filename="my_app_bar_model.cpp" line="350"/>
        <source>Successfully imported %1 commands</source>
        <translation>Uspešno uvezeno %1 komandi</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="351"/>
        <source>Failed commands:</source>
        <translation>Neuspešne komande:</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="373"/>
        <location filename="my_app_bar_model.cpp" line="429"/>
        <source>Failed to export audit packages: %1</source>
        <translation>Neuspešan izvoz revizorskih paketa: %1</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="381"/>
        <location filename="my_app_bar_model.cpp" line="422"/>
        <source>No audit packages to export</source>
        <translation>Nema revizorskih paketa za izvoz</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="382"/>
        <location filename="my_app_bar_model.cpp" line="416"/>
        <location filename="my_app_bar_model.cpp" line="423"/>
        <location filename="my_app_bar_model.cpp" line="523"/>
        <source>Information</source>
        <translation>Informacija</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="387"/>
        <source>Confirm Audit Export</source>
        <translation>Potvrdi izvoz revizije</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="388"/>
        <source>Export %1 audit packages (%2)?</source>
        <translation>Izvezi %1 revizorskih paketa (%2)?</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="390"/>
        <source>Export</source>
        <translation>Izvezi</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="395"/>
        <source>Exporting Audit Packages</source>
        <translation>Izvoz revizorskih paketa</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="395"/>
        <source>Preparing audit export...</source>
        <translation>Priprema izvoza revizije...</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="408"/>
        <source>Successfully exported audit packages to: %1</source>
        <translation>Uspešno izvezeni revizorski paketi na: %1</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="415"/>
        <source>Audit export cancelled</source>
        <translation>Izvoz revizije je otkazan</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="460"/>
        <source>Reading from card...</source>
        <translation>Čitanje sa kartice...</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="476"/>
        <source>Failed to read from card: %1</source>
        <translation>Neuspešno čitanje sa kartice: %1</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="509"/>
        <location filename="my_app_bar_model.cpp" line="544"/>
        <source>Failed to export logs: %1</source>
        <translation>Greška pri izvozu: %1</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="509"/>
        <source>Service not initialized</source>
        <translation>Servis nije inicijalizovan</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="522"/>
        <source>No logs found in selected date range</source>
        <translation>Nema grešaka u izabranom periodu</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="532"/>
        <source>Exporting logs...</source>
        <translation>Izvoz dnevnika...</translation>
    </message>
    <message>
        <location filename="my_app_bar_model.cpp" line="550"/>
        <source>Error logs exported successfully</source>
        <translation>Dnevnik grešaka je uspešno izvezen</translation>
    </message>
</context>
</TS>
