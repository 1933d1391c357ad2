// Where the desk's records live and the queries that read them. None has a limit; a query
// ordered by `created_at` leaves out orders without that field.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "vantor/firestore/firestore.h"

namespace vantor {

// The governorates a pharmacy's feed asks for: its own `pharmacy_governorate` (trimmed) when
// that is not empty, then "الكل", without repeats.
QStringList feedGovernorates(const QVariantMap& profile);

// Pending requests that may reach the feed, addressed to the given governorates, newest first.
firestore::Query requestFeedQuery(const QStringList& governorates);
inline firestore::Query requestFeedQuery(const QVariantMap& profile) {
  return requestFeedQuery(feedGovernorates(profile));
}

// Every order whose patient selected this pharmacy, newest first.
firestore::Query selectedOrdersQuery(const QString& pharmacistId);
// The pharmacy's selected orders in progress, newest first.
firestore::Query openOrdersQuery(const QString& pharmacistId);
// The pharmacy's finished orders, newest first.
firestore::Query archiveQuery(const QString& pharmacistId);
// The same orders in no particular order, read once to clear the archive.
firestore::Query archiveClearingQuery(const QString& pharmacistId);
// The pharmacy's order events not yet marked read (an event without `read` is never among them).
firestore::Query unreadOrderEventsQuery(const QString& pharmacistId);

// `app_stats/public`.
firestore::DocumentReference publicStatsReference();

// `orders/{orderId}` for an identifier that is one path segment (trimmed); otherwise an invalid
// reference, so that no text taken from a record can name a document elsewhere.
firestore::DocumentReference orderReference(const QString& orderId);

// The private contact of the order the reference names (`<order>/private/contact`).
firestore::DocumentReference orderPrivateContactReference(const firestore::DocumentReference& order);

}  // namespace vantor
