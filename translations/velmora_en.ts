<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- English needs only the plural forms: every other text is its own
     source. Kept by hand (lupdate -pluralonly would write the same). -->
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>velmora::MainWindowController</name>
    <message numerus="yes">
        <source>%Ln station(s) found</source>
        <translation>
            <numerusform>%Ln station found</numerusform>
            <numerusform>%Ln stations found</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln station(s)</source>
        <translation>
            <numerusform>%Ln station</numerusform>
            <numerusform>%Ln stations</numerusform>
        </translation>
    </message>
</context>
</TS>
