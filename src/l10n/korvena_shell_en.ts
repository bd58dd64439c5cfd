<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Texts</name>
    <message numerus="yes">
        <source>%n invoice(s) waiting to sync</source>
        <translation>
            <numerusform>%n invoice waiting to sync</numerusform>
            <numerusform>%n invoices waiting to sync</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Wrong PIN code. %n attempt(s) remaining</source>
        <translation>
            <numerusform>Wrong PIN code. %n attempt remaining</numerusform>
            <numerusform>Wrong PIN code. %n attempts remaining</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n attempt(s) remaining</source>
        <translation>
            <numerusform>%n attempt remaining</numerusform>
            <numerusform>%n attempts remaining</numerusform>
        </translation>
    </message>
</context>
</TS>
