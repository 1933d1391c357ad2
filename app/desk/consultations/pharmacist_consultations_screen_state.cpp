#include "desk/consultations/pharmacist_consultations_screen_state.h"

#include <QDebug>

#include "core/app_translations.h"
#include "core/data/action_outcomes.h"
#include "core/functions/function_transport.h"
#include "core/routes.h"
#include "core/session/store_keys.h"
#include "core/text_utils.h"
#include "core/vantor_app.h"
#include "desk/records/record_fields.h"
#include "ui/failures.h"
#include "ui/local_store.h"

namespace vantor {

// ---- a card ----

ConsultationCard::ConsultationCard(ConsultationDocument document, QObject* parent)
    : QObject(parent), document_(std::move(document)) {
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this, &ConsultationCard::changed);
}

void ConsultationCard::setDocument(ConsultationDocument document) {
  document_ = std::move(document);
  emit changed();
}

QString ConsultationCard::question() const { return isolatedText(document_.question); }

bool ConsultationCard::opensChat() const {
  return document_.status == consultation::kAccepted || document_.status == consultation::kCompleted;
}

void ConsultationCard::setAccepting(bool accepting) {
  if (accepting_ == accepting) return;
  accepting_ = accepting;
  emit acceptingChanged();
}

// ---- the screen ----

bool isConsultationNoLongerOpen(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const VantorClientException& e) {
    return e.code() == QLatin1String("failed-precondition") || e.code() == QLatin1String("not-found");
  } catch (...) {
    return false;
  }
}

PharmacistConsultationsScreenState::PharmacistConsultationsScreenState(QObject* parent)
    : ScreenState(parent) {
  const auto makeCard = [](const firestore::DocumentSnapshot& snapshot) -> QObject* {
    return new ConsultationCard(ConsultationDocument::read(snapshot));
  };
  const auto updateCard = [](QObject* item, const firestore::DocumentSnapshot& snapshot) {
    static_cast<ConsultationCard*>(item)->setDocument(ConsultationDocument::read(snapshot));
  };
  available_.setItems(makeCard, updateCard);
  own_.setItems(makeCard, updateCard);
  // A consultation stays listed unless it is finished and was cleared on this device.
  own_.setFilter([this](const firestore::DocumentSnapshot& snapshot) {
    const ConsultationDocument document = ConsultationDocument::read(snapshot);
    return !isFinishedConsultation(document.status) || !hiddenSet_.contains(document.id);
  });

  connect(&availableQuery_, &LiveQuery::loadedChanged, this,
          &PharmacistConsultationsScreenState::availableContentChanged);
  connect(&available_, &DocumentListModel::countChanged, this,
          &PharmacistConsultationsScreenState::availableContentChanged);
  connect(&availableQuery_, &LiveQuery::failed, this, [this](const firestore::FirestoreException& failure) {
    qDebug().noquote() << "open consultations cannot be followed:" << failure.what();
    availableFailed_ = true;
    emit availableContentChanged();
  });
  connect(&ownQuery_, &LiveQuery::loadedChanged, this,
          &PharmacistConsultationsScreenState::ownContentChanged);
  connect(&availableQuery_, &LiveQuery::staleChanged, this,
          &PharmacistConsultationsScreenState::staleChanged);
  connect(&ownQuery_, &LiveQuery::staleChanged, this, &PharmacistConsultationsScreenState::staleChanged);
  connect(&own_, &DocumentListModel::countChanged, this,
          &PharmacistConsultationsScreenState::ownContentChanged);
  connect(&ownQuery_, &LiveQuery::failed, this, [this](const firestore::FirestoreException& failure) {
    qDebug().noquote() << "the pharmacy's consultations cannot be followed:" << failure.what();
    ownFailed_ = true;
    emit ownContentChanged();
  });
}

PharmacistConsultationsScreenState::~PharmacistConsultationsScreenState() {
  available_.unfollow();
  own_.unfollow();
}

void PharmacistConsultationsScreenState::setPharmacistId(const QString& id) {
  if (pharmacistId_ == id) return;
  pharmacistId_ = id;
  emit pharmacistIdChanged();
}

void PharmacistConsultationsScreenState::setProfile(const QVariantMap& profile) {
  profile_ = profile;
  emit profileChanged();
}

void PharmacistConsultationsScreenState::setOnDuty(bool onDuty) {
  if (onDuty_ == onDuty) return;
  onDuty_ = onDuty;
  emit onDutyChanged();
}

QString PharmacistConsultationsScreenState::governorate() const {
  return recordTextOr(profile_.value(QStringLiteral("pharmacy_governorate"))).trimmed();
}

void PharmacistConsultationsScreenState::start() {
  loadHidden();
  firestore::Firestore& database = *services().database;
  // A pharmacy without a governorate is offered no consultations: nothing to ask for.
  if (onDuty_ && !governorate().isEmpty()) {
    availableListened_ = true;
    available_.follow(availableQuery_);
    availableQuery_.start(database, openConsultationsQuery(governorate()));
  }
  own_.follow(ownQuery_);
  ownQuery_.start(database, pharmacistConsultationsQuery(pharmacistId_));
  emit availableContentChanged();
  emit ownContentChanged();
}

PharmacistConsultationsScreenState::Content PharmacistConsultationsScreenState::availableContent() const {
  if (!onDuty_) return Content::DutyHint;
  if (!availableListened_) return Content::Empty;
  if (availableFailed_) return Content::Failed;
  if (!availableQuery_.loaded()) return Content::Loading;
  return available_.count() == 0 ? Content::Empty : Content::List;
}

bool PharmacistConsultationsScreenState::stale() const {
  return availableQuery_.stale() || ownQuery_.stale();
}

PharmacistConsultationsScreenState::Content PharmacistConsultationsScreenState::ownContent() const {
  if (ownFailed_) return Content::Failed;
  if (!ownQuery_.loaded()) return Content::Loading;
  return own_.count() == 0 ? Content::Empty : Content::List;
}

void PharmacistConsultationsScreenState::loadHidden() {
  const std::optional<QStringList> stored =
      services().store->getStringList(keys::hiddenPharmacyConsultations(pharmacistId_));
  hidden_ = stored.value_or(QStringList());
  hidden_.removeDuplicates();
  hiddenSet_ = QSet<QString>(hidden_.begin(), hidden_.end());
  own_.refilter();
}

void PharmacistConsultationsScreenState::clearFinished() {
  const std::optional<firestore::QuerySnapshot>& answer = ownQuery_.last();
  if (!answer) return;
  // The stored list keeps what is still among the pharmacy's consultations (hidden before
  // first, in their order), then adds the newly finished ones; identifiers of consultations
  // that are gone drop out, so the list does not outgrow the pharmacy's own consultations.
  QSet<QString> finished;
  QStringList newlyFinished;
  for (const firestore::DocumentSnapshot& snapshot : answer->documents) {
    const ConsultationDocument document = ConsultationDocument::read(snapshot);
    if (!isFinishedConsultation(document.status)) continue;
    finished.insert(document.id);
    if (!hiddenSet_.contains(document.id)) newlyFinished << document.id;
  }
  QStringList next;
  for (const QString& id : std::as_const(hidden_))
    if (finished.contains(id)) next << id;
  next << newlyFinished;
  if (next == hidden_) return;
  // Hidden for this run even when the disk does not take it (the store keeps it in memory).
  services().store->setStringList(keys::hiddenPharmacyConsultations(pharmacistId_), next);
  hidden_ = next;
  hiddenSet_ = QSet<QString>(hidden_.begin(), hidden_.end());
  own_.refilter();
}

ConsultationCard* PharmacistConsultationsScreenState::availableCard(const QString& consultationId) const {
  const int row = available_.indexOf(consultationId);
  return row < 0 ? nullptr : static_cast<ConsultationCard*>(available_.item(row));
}

QVariantMap PharmacistConsultationsScreenState::chatProperties(const QString& consultationId) const {
  return {{QStringLiteral("consultationId"), consultationId},
          {QStringLiteral("role"), QString(consultation::kPharmacistRole)},
          {QStringLiteral("title"), appText(QStringLiteral("المحادثة الخاصة"))}};
}

void PharmacistConsultationsScreenState::accept(const QString& consultationId) {
  ConsultationCard* card = availableCard(consultationId);
  if (!card || card->accepting()) return;
  card->setAccepting(true);
  launch(acceptConsultation(consultationId));
}

QCoro::Task<> PharmacistConsultationsScreenState::acceptConsultation(QString consultationId) {
  std::exception_ptr failure;
  try {
    const Json arguments{{"consultationId", consultationId.toStdString()}};
    // Accepted, the consultation names this pharmacy (and is readable to it only then).
    const QString me = pharmacistId_;
    const OutcomeCheck accepted =
        documentCheck(*services().database, consultationReference(consultationId),
                      [me](const firestore::DocumentSnapshot& now) {
                        return now.exists() && ConsultationDocument::read(now).pharmacyId == me;
                      });
    QCoro::Task<> outcome = confirmedOutcome(
        *this, withoutResult(callVantorFunction(QStringLiteral("acceptPharmacyConsultation"), arguments)),
        accepted);
    co_await guarded(std::move(outcome));
  } catch (const ScreenGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (ConsultationCard* card = availableCard(consultationId)) card->setAccepting(false);
  if (failure) {
    // The backend's refusal means someone else was first; anything else is said as it is.
    const QString text = isConsultationNoLongerOpen(failure)
                             ? QStringLiteral("تم قبول هذه الاستشارة من صيدلية أخرى.")
                             : userFailureMessage(failure);
    qDebug().noquote() << "accepting a consultation failed:" << text;
    showMessage(MessageBars::Kind::Plain, appText(text));
    co_return;
  }
  kit().navigation()->open(routes::consultationChat(), chatProperties(consultationId));
}

void PharmacistConsultationsScreenState::openChat(const QString& consultationId) {
  const int row = own_.indexOf(consultationId);
  if (row < 0 || !static_cast<ConsultationCard*>(own_.item(row))->opensChat()) return;
  kit().navigation()->open(routes::consultationChat(), chatProperties(consultationId));
}

}  // namespace vantor
