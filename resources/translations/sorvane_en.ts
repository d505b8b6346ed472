<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- English numerus forms: the source texts name the plural "file(s)";
     this file gives English its singular and plural. -->
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>sorvane::ui::FileListView</name>
    <message numerus="yes">
        <source>(%n file(s))</source>
        <comment>Idle status: the number of listed files.</comment>
        <translation>
            <numerusform>(%n file)</numerusform>
            <numerusform>(%n files)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>(%1/%2) file(s)</source>
        <comment>Progress status: %1 finished of %2; the plural follows the number of listed files.</comment>
        <translation>
            <numerusform>(%1/%2) file</numerusform>
            <numerusform>(%1/%2) files</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>sorvane::ui::PreviewWindow</name>
    <message numerus="yes">
        <source>%Ln page(s) are not shown.</source>
        <comment>The line after a PDF's pages: how many pages were left out.</comment>
        <translation>
            <numerusform>%Ln page is not shown.</numerusform>
            <numerusform>%Ln pages are not shown.</numerusform>
        </translation>
    </message>
</context>
</TS>
