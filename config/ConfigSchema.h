#pragma once

// JSON Schemas of what the program writes for scripts, made from the rule
// table (ConfigRules), so that they say what the program does: the
// configuration document (--read --json, --save FILE.json, --load FILE.json)
// and one line of the journal (journal.jsonl). docs/ keeps a copy of each;
// a test checks the copies against these.

#include <QJsonObject>
#include <QString>

// What a configuration document names as its "$schema".
inline const QString kConfigSchemaId = QStringLiteral("urn:zephalink:config:1");
inline const QString kJournalLineSchemaId = QStringLiteral("urn:zephalink:journal-line:1");

QJsonObject ConfigDocumentSchema();
QJsonObject JournalLineSchema();
