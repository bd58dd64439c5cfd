<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="sr">
  <context>
    <name>AppStatus</name>
    <message>
      <source>Service Status</source>
      <translation>Status servisa</translation>
    </message>
    <message>
      <source>Smart Card</source>
      <translation>Pametna kartica</translation>
    </message>
    <message>
      <source>Environment</source>
      <translation>Okruženje</translation>
    </message>
  </context>
  <context>
    <name>korvena::HomeStatusModel</name>
    <message>
      <source>PIN code entered</source>
      <translation>PIN kod unet</translation>
    </message>
    <message>
      <source>Enter PIN code for the smart card</source>
      <translation>Unesite PIN kod za pametnu karticu</translation>
    </message>
    <message>
      <source>No readers detected</source>
      <translation>Nema detektovanih čitača</translation>
    </message>
    <message>
      <source>Reader connected</source>
      <translation>Čitač povezan</translation>
    </message>
    <message>
      <source>Secure Element</source>
      <translation>Sigurnosni Element</translation>
    </message>
    <message>
      <source>SE present</source>
      <translation>SE prisutan</translation>
    </message>
    <message>
      <source>Amount: %1</source>
      <translation>Iznos: %1</translation>
    </message>
    <message>
      <source>Amount</source>
      <translation>Iznos</translation>
    </message>
    <message>
      <source>PIN entered - OK</source>
      <translation>PIN unet - OK</translation>
    </message>
    <message>
      <source>Enter PIN</source>
      <translation>Unesi PIN</translation>
    </message>
    <message>
      <source>Initialized</source>
      <translation>Inicijalizovano</translation>
    </message>
    <message>
      <source>Not Initialized</source>
      <translation>Nije inicijalizovano</translation>
    </message>
    <message>
      <source>Configured</source>
      <translation>Konfigurisano</translation>
    </message>
    <message>
      <source>Not Configured</source>
      <translation>Nije konfigurisano</translation>
    </message>
    <message>
      <source>Card Readers</source>
      <translation>Čitači</translation>
    </message>
    <message>
      <source>Refresh Readers</source>
      <translation>Osveži Čitače</translation>
    </message>
    <message>
      <source>Card not present</source>
      <translation>Kartica nije prisutna</translation>
    </message>
    <message>
      <source>Card info</source>
      <translation>Informacije sa kartice</translation>
    </message>
    <message>
      <source>Serial Number</source>
      <translation>Serijski broj</translation>
    </message>
    <message>
      <source>TIN</source>
      <translation>PIB</translation>
    </message>
    <message>
      <source>PIN is not entered</source>
      <translation>PIN nije unet</translation>
    </message>
    <message>
      <source>Certificate Valid From</source>
      <translation>Sertifikat Važi Od</translation>
    </message>
    <message>
      <source>Certificate Valid To</source>
      <translation>Sertifikat Važi Do</translation>
    </message>
    <message>
      <source>Audit Info</source>
      <translation>Info o reviziji</translation>
    </message>
    <message>
      <source>Time for audit</source>
      <translation>Vreme za reviziju</translation>
    </message>
    <message>
      <source>This card has not been initialized yet. Initialization is required before the device can process invoices.</source>
      <translation>Ova kartica još nije inicijalizovana. Inicijalizacija je potrebna pre nego što uređaj može da obrađuje račune.</translation>
    </message>
    <message>
      <source>Complete the following steps to initialize:</source>
      <translation>Dovršite sledeće korake za inicijalizaciju:</translation>
    </message>
    <message>
      <source>Connect to internet for automatic setup, or use Menu &gt; Install Commands to load configuration from file</source>
      <translation>Povežite se na internet za automatsko podešavanje, ili koristite Meni &gt; Instaliraj komande za učitavanje konfiguracije iz fajla</translation>
    </message>
    <message>
      <source>The device is not fully configured. Tax configuration is required before processing invoices.</source>
      <translation>Uređaj nije potpuno konfigurisan. Poreska konfiguracija je potrebna pre obrade računa.</translation>
    </message>
    <message>
      <source>Complete the following steps to configure:</source>
      <translation>Dovršite sledeće korake za konfiguraciju:</translation>
    </message>
    <message>
      <source>Environment initialized</source>
      <translation>Okruženje inicijalizovano</translation>
    </message>
    <message>
      <source>Initialize environment (connect online or install commands)</source>
      <translation>Inicijalizujte okruženje (povežite se online ili instalirajte komande)</translation>
    </message>
    <message>
      <source>Load tax configuration (automatic with internet, or via Install Commands)</source>
      <translation>Učitajte poresku konfiguraciju (automatski sa internetom, ili preko Instaliraj komande)</translation>
    </message>
    <message>
      <source>Environment</source>
      <translation>Okruženje</translation>
    </message>
    <message>
      <source>Tax Rates</source>
      <translation>Poreske stope</translation>
    </message>
    <message>
      <source>Valid From</source>
      <translation>Važi od</translation>
    </message>
    <message>
      <source>Card is locked due to too many incorrect PIN attempts</source>
      <translation>Kartica je zaključana zbog previše netačnih unosa PIN-a</translation>
    </message>
    <message>
      <source>Error verifying PIN</source>
      <translation>Greška pri verifikaciji PIN-a</translation>
    </message>
    <message>
      <source>PIN is incorrect</source>
      <translation>PIN nije ispravan</translation>
    </message>
    <message numerus="yes">
      <source>Wrong PIN code. %n attempt(s) remaining</source>
      <translation>
        <numerusform>Netačan PIN kod. Preostalo %n pokušaj</numerusform>
        <numerusform>Netačan PIN kod. Preostalo %n pokušaja</numerusform>
        <numerusform>Netačan PIN kod. Preostalo %n pokušaja</numerusform>
      </translation>
    </message>
  </context>
  <context>
    <name>InfoSheet</name>
    <message>
      <source>Close</source>
      <translation>Zatvori</translation>
    </message>
  </context>
  <context>
    <name>korvena::PinDialogModel</name>
    <message numerus="yes">
      <source>%n attempt(s) remaining</source>
      <translation>
        <numerusform>Preostalo %n pokušaj</numerusform>
        <numerusform>Preostalo %n pokušaja</numerusform>
        <numerusform>Preostalo %n pokušaja</numerusform>
      </translation>
    </message>
    <message>
      <source>Next incorrect PIN will lock the card</source>
      <translation>Sledeći netačan PIN će zaključati karticu</translation>
    </message>
  </context>
  <context>
    <name>PinInputDialog</name>
    <message>
      <source>Enter PIN</source>
      <translation>Unesi PIN</translation>
    </message>
    <message>
      <source>Show PIN</source>
      <translation>Prikaži PIN</translation>
    </message>
    <message>
      <source>Hide PIN</source>
      <translation>Sakrij PIN</translation>
    </message>
    <message>
      <source>Close</source>
      <translation>Zatvori</translation>
    </message>
    <message>
      <source>Confirm</source>
      <translation>Potvrdi</translation>
    </message>
  </context>
  <context>
    <name>korvena::ServicesStatusModel</name>
    <message>
      <source>Not Connected</source>
      <translation>Nije povezano</translation>
    </message>
    <message>
      <source>Mobile Data</source>
      <translation>Mobilna mreža</translation>
    </message>
    <message>
      <source>Other</source>
      <translation>Ostalo</translation>
    </message>
    <message>
      <source>No sync attempts</source>
      <translation>Nema pokušaja sinhronizacije</translation>
    </message>
    <message>
      <source>%1 synced, %2 failed</source>
      <translation>%1 sinhronizovano, %2 neuspešno</translation>
    </message>
    <message>
      <source>All invoices synced</source>
      <translation>Svi računi sinhronizovani</translation>
    </message>
    <message numerus="yes">
      <source>%n invoice(s) waiting to sync</source>
      <translation>
        <numerusform>%n račun čeka sinhronizaciju</numerusform>
        <numerusform>%n računa čeka sinhronizaciju</numerusform>
        <numerusform>%n računa čeka sinhronizaciju</numerusform>
      </translation>
    </message>
    <message>
      <source>Network Status</source>
      <translation>Status mreže</translation>
    </message>
    <message>
      <source>Connection Type</source>
      <translation>Tip veze</translation>
    </message>
    <message>
      <source>Local Network</source>
      <translation>Lokalna mreža</translation>
    </message>
    <message>
      <source>Available</source>
      <comment>local network</comment>
      <translation>Dostupna</translation>
    </message>
    <message>
      <source>Unavailable</source>
      <comment>local network</comment>
      <translation>Nedostupna</translation>
    </message>
    <message>
      <source>Available</source>
      <comment>internet</comment>
      <translation>Dostupan</translation>
    </message>
    <message>
      <source>Unavailable</source>
      <comment>internet</comment>
      <translation>Nedostupan</translation>
    </message>
    <message>
      <source>Time Sync</source>
      <translation>Sinhronizacija vremena</translation>
    </message>
    <message>
      <source>Time synchronized</source>
      <translation>Vreme sinhronizovano</translation>
    </message>
    <message>
      <source>Time sync error</source>
      <translation>Greška sinhronizacije vremena</translation>
    </message>
    <message>
      <source>Copied to clipboard</source>
      <translation>Kopirano u clipboard</translation>
    </message>
    <message>
      <source>SDC Service</source>
      <translation>SDC Servis</translation>
    </message>
    <message>
      <source>Running</source>
      <comment>SDC service</comment>
      <translation>Pokrenut</translation>
    </message>
    <message>
      <source>Not Running</source>
      <comment>SDC service</comment>
      <translation>Nije pokrenut</translation>
    </message>
    <message>
      <source>Local URL</source>
      <translation>Lokalna adresa</translation>
    </message>
    <message>
      <source>Service not running</source>
      <translation>Servis nije pokrenut</translation>
    </message>
    <message>
      <source>Network URL</source>
      <translation>Mrežna adresa</translation>
    </message>
    <message>
      <source>LAN URL</source>
      <translation>LAN adresa</translation>
    </message>
    <message>
      <source>Audit Service</source>
      <translation>Servis revizije</translation>
    </message>
    <message>
      <source>Running</source>
      <translation>Servis revizije pokrenut</translation>
    </message>
    <message>
      <source>Not Ready</source>
      <translation>Nije spreman</translation>
    </message>
    <message>
      <source>Last Sync Result</source>
      <translation>Rezultat poslednje sinhronizacije</translation>
    </message>
    <message>
      <source>Pending Invoices</source>
      <translation>Računi na čekanju</translation>
    </message>
  </context>
</TS>