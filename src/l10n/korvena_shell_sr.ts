<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sr_RS">
<context>
    <name>SplashScreen</name>
    <message>
        <source>Initializing system...</source>
        <translation>Inicijalizacija sistema...</translation>
    </message>
</context>
<context>
    <name>AdaptiveNavigationShell</name>
    <message>
        <source>Home</source>
        <translation>Početna</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>Obaveštenja</translation>
    </message>
    <message>
        <source>About</source>
        <translation>O aplikaciji</translation>
    </message>
</context>
<context>
    <name>AppStatus</name>
    <message>
        <source>Home</source>
        <translation>Početna</translation>
    </message>
</context>
<context>
    <name>NotificationsScreen</name>
    <message>
        <source>Notifications</source>
        <translation>Obaveštenja</translation>
    </message>
</context>
<context>
    <name>AboutScreen</name>
    <message>
        <source>About</source>
        <translation>O aplikaciji</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Nepoznato</translation>
    </message>
</context>
<context>
    <name>korvena::AboutViewModel</name>
    <message>
        <source>Unknown</source>
        <translation>Nepoznato</translation>
    </message>
</context>
<context>
    <name>NavigationRailActions</name>
    <message>
        <source>Explore</source>
        <translation>Istraži</translation>
    </message>
</context>
<context>
    <name>StatusSheet</name>
    <message>
        <source>Unknown</source>
        <translation>Nepoznato</translation>
    </message>
    <message>
        <source>Manufacturer</source>
        <translation>Proizvođač</translation>
    </message>
    <message>
        <source>Device Serial Number (MRC)</source>
        <translation>Serijski broj uređaja (MRC)</translation>
    </message>
    <message>
        <source>Device UID</source>
        <translation>UID uređaja</translation>
    </message>
    <message>
        <source>Protocol Version</source>
        <translation>Verzija protokola</translation>
    </message>
    <message>
        <source>SE Version</source>
        <translation>SE Verzija</translation>
    </message>
    <message>
        <source>Hardware Version</source>
        <translation>Verzija hardvera</translation>
    </message>
    <message>
        <source>Software Version</source>
        <translation>Verzija softvera</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Da</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Ne</translation>
    </message>
    <message>
        <source>PIN Required</source>
        <translation>PIN potreban</translation>
    </message>
    <message>
        <source>Audit Required</source>
        <translation>Revizija potrebna</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Nema</translation>
    </message>
    <message>
        <source>Last Invoice Number</source>
        <translation>Poslednji broj računa</translation>
    </message>
    <message>
        <source>SDC Date/Time</source>
        <translation>SDC datum/vreme</translation>
    </message>
    <message>
        <source>Supported Languages</source>
        <translation>Podržani jezici</translation>
    </message>
    <message>
        <source>Manufacturer Status Codes</source>
        <translation>Statusni kodovi proizvođača</translation>
    </message>
    <message>
        <source>General Status Codes</source>
        <translation>Opšti statusni kodovi</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zatvori</translation>
    </message>
</context>
<context>
    <name>CardInvoiceDialog</name>
    <message>
        <source>Last card invoice</source>
        <translation>Poslednji račun (kartica)</translation>
    </message>
</context>
<context>
    <name>BottomSheetContent</name>
    <message>
        <source>Close</source>
        <translation>Zatvori</translation>
    </message>
</context>
<context>
    <name>LabelValueTile</name>
    <message>
        <source>Copied to clipboard</source>
        <translation>Kopirano u clipboard</translation>
    </message>
</context>
<context>
    <name>Texts</name>
    <message>
        <source>Failed to restart services: %1</source>
        <translation>Neuspešno restartovanje servisa: %1</translation>
    </message>
    <message>
        <source>Amount: %1</source>
        <translation>Iznos: %1</translation>
    </message>
    <message>
        <source>Failed to export logs: %1</source>
        <translation>Greška pri izvozu: %1</translation>
    </message>
    <message>
        <source>Successfully imported %1 commands</source>
        <translation>Uspešno uvezeno %1 komandi</translation>
    </message>
    <message>
        <source>Failed to import commands: %1</source>
        <translation>Neuspešan uvoz komandi: %1</translation>
    </message>
    <message>
        <source>Successfully exported audit packages to: %1</source>
        <translation>Uspešno izvezeni revizorski paketi na: %1</translation>
    </message>
    <message>
        <source>Failed to export audit packages: %1</source>
        <translation>Neuspešan izvoz revizorskih paketa: %1</translation>
    </message>
    <message>
        <source>Export %1 audit packages (%2)?</source>
        <translation>Izvezi %1 revizorskih paketa (%2)?</translation>
    </message>
    <message>
        <source>Failed to read from card: %1</source>
        <translation>Neuspešno čitanje sa kartice: %1</translation>
    </message>
    <message>
        <source>%1 synced, %2 failed</source>
        <translation>%1 sinhronizovano, %2 neuspešno</translation>
    </message>
    <message numerus="yes">
        <source>%n invoice(s) waiting to sync</source>
        <translation>
            <numerusform>%n račun čeka sinhronizaciju</numerusform>
            <numerusform>%n računa čeka sinhronizaciju</numerusform>
            <numerusform>%n računa čeka sinhronizaciju</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Wrong PIN code. %n attempt(s) remaining</source>
        <translation>
            <numerusform>Netačan PIN kod. Preostalo %n pokušaj</numerusform>
            <numerusform>Netačan PIN kod. Preostalo %n pokušaja</numerusform>
            <numerusform>Netačan PIN kod. Preostalo %n pokušaja</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n attempt(s) remaining</source>
        <translation>
            <numerusform>Preostalo %n pokušaj</numerusform>
            <numerusform>Preostalo %n pokušaja</numerusform>
            <numerusform>Preostalo %n pokušaja</numerusform>
        </translation>
    </message>
</context>
</TS>
