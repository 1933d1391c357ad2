// The tests each list applies, on the device, to every order of its query's snapshots (also
// where the query already implies them): the request feed, the selected orders in progress and
// the archive. They read the data map alone, so a list can filter a large snapshot before it
// reads any order in full.
#pragma once

#include <QString>
#include <QVariantMap>

namespace vantor {

// "الكل": a request addressed to every governorate.
inline const QString kAllGovernorates = QStringLiteral("الكل");
// The governorate of a request or a pharmacy that names none.
inline const QString kDefaultGovernorate = QStringLiteral("واسط");

// The request feed's test for one pharmacy: the order is pending, the pharmacy has not hidden
// it (`ignored_by`), and it is addressed to all governorates or to the pharmacy's own. Each
// governorate is its text, trimmed, or "واسط" when the record names none; an order whose
// governorate holds something other than a text or a number is addressed to none.
class FeedFilter {
 public:
  FeedFilter(QString pharmacistId, const QVariantMap& profile);

  bool accepts(const QVariantMap& order) const;

  const QString& pharmacistId() const { return pharmacistId_; }
  const QString& pharmacyGovernorate() const { return pharmacyGovernorate_; }

 private:
  QString pharmacistId_;
  QString pharmacyGovernorate_;
};

// The selected orders in progress: an open status, selected for this pharmacy.
bool passesOpenOrdersFilter(const QVariantMap& order, const QString& pharmacistId);

// The archive: a final status, selected for this pharmacy, not cleared by it
// (`hidden_completed_for`).
bool passesArchiveFilter(const QVariantMap& order, const QString& pharmacistId);

}  // namespace vantor
