#pragma once

#include <QString>
#include <QStringList>

class QSqlDatabase;

// What "a record matches a query" means, the same on every path of the history search: the
// record's original or result text contains the query once both are lower-cased character by
// character (the simple lower-case mapping of each character, which keeps every text as long as
// it was, so "İ" reads as "i"; a final sigma reads as any sigma). Every other character is
// taken as it is, NUL included.
namespace HistoryMatch {

char32_t fold(char32_t c);
QString fold(QStringView text);
bool contains(QStringView text, QStringView query);

// Every text that folds to what the query folds to, its ASCII letters in lower case, when there
// are no more than `limit` of them: a search for these in the records with only their ASCII
// letters lowered (SQLite's lower()) needs no folding of the records. Empty when there are more.
QStringList spellings(QStringView query, qsizetype limit);

// Adds corvane_fold(text), fold() in SQL, to the connection.
bool registerFunctions(const QSqlDatabase &db);

// An FTS5 query for the trigram index of the searched texts that every matching record meets:
// the runs of at least three characters the index can look up, as phrases. A character that
// the index folds apart from others fold() takes for it (the dotted capital I) is looked for in
// each of the index's spellings. Empty when the query has no such run; the index cannot narrow
// that search down then. Uses a table of the connection's temp schema to learn how the index folds.
QString indexQuery(const QSqlDatabase &db, QStringView query);

}
