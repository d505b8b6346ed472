/*
 * Holds the listed files, their suggestions and the recent moves, signals each change, and
 * classifies files in the background. Intake fills selectedFiles_, coroutine runs add to
 * suggestions_, and each new suggestion list schedules a filter pass that rebuilds
 * filteredSuggestions_. A run carries a ticket with its epoch and id, and checks it after waking,
 * so that a run from before a new drop or a clear publishes nothing. Moves and reverts are queued
 * to the event loop and work on the lists as they are by then.
 */
#include "app/AppState.h"

#include "app/AIProcessingManager.h"
#include "app/FileInputManager.h"
#include "app/FileOperationsManager.h"
#include "app/FileProcessingHelper.h"
#include "app/SearchFilterManager.h"
#include "app/StateCoordinationManager.h"
#include "model/StructuredLogger.h"
#include "platform/Async.h"
#include "platform/SafeFileMove.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace sorvane {

namespace {

// A negative limit counts as 0, and a limit of 0 lets no file through.
qsizetype fileCap(const ExtractionConfiguration& config) {
    return static_cast<qsizetype>(std::max<std::int64_t>(0, config.maxFilesAtOnce));
}

// The first `cap` files; the rest are left out without a word.
QList<FileItem> withinCap(const QList<FileItem>& files, qsizetype cap) {
    return files.size() <= cap ? files : files.mid(0, cap);
}

// Returns list.end() when no row has the id, so callers must test for it. The iterator is good
// only until the list is changed.
QList<FileSuggestion>::iterator findById(QList<FileSuggestion>& list, const QUuid& id) {
    return std::find_if(list.begin(), list.end(), [&](const FileSuggestion& s) { return s.id == id; });
}

}  // namespace

// Delegates with an empty classifier, so members and the filter timer are ready before the default
// service is made. The service attaches last, when classifier_ is already in place.
AppState::AppState(QObject* parent) : AppState(Classifier{}, parent) {
    DefaultClassifier service = makeDefaultClassifier();
    classifier_ = std::move(service.classifier);
    if (service.attach) service.attach(this);
}

AppState::AppState(Classifier classifier, QObject* parent, std::function<void(AppStateLink*)> attach)
    : AppStateLink(parent),
      settingsManager_(std::make_unique<SettingsManager>()),
      classifier_(std::move(classifier)),
      config_(ExtractionConfiguration::defaults()) {
    // Single shot, so each start() leads to at most one filter pass and a restart replaces the
    // pending one.
    filterTimer_.setSingleShot(true);
    filterTimer_.setTimerType(Qt::PreciseTimer);
    connect(&filterTimer_, &QTimer::timeout, this, &AppState::runPendingFilter);
    if (attach) attach(this);
}

// Runs that are still awaiting hold only a QPointer and stop when they wake.
AppState::~AppState() { filterTimer_.stop(); }

template <typename Fn>
void AppState::later(Fn fn) {
    // Runs fn in a later turn of the event loop. Qt drops the queued call if this object is
    // destroyed first, which is why the callers may capture a plain this.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// ---- Published fields ----------------------------------------------------

void AppState::setSelectedFiles(const QList<FileItem>& files) {
    selectedFiles_ = files;
    Q_EMIT selectedFilesChanged();
}

void AppState::setSuggestions(const QList<FileSuggestion>& suggestions) {
    suggestions_ = suggestions;
    Q_EMIT suggestionsChanged();
    // Even without the delay the filter goes through the timer, so filteredSuggestions_ still
    // holds the old result while suggestionsChanged is being handled.
    updateFilteredSuggestions(false);
}

void AppState::setRecentMoves(const QList<MoveOperation>& moves) {
    recentMoves_ = moves;
    Q_EMIT recentMovesChanged();
}

void AppState::setSearchText(const QString& text) {
    searchText_ = text;
    Q_EMIT searchTextChanged();
    updateFilteredSuggestions(true);
}

void AppState::setIsProcessing(bool value) {
    // updateRunFlags calls this at each start and end of a run, so an unchanged value must not
    // signal again.
    if (isProcessing_ == value) return;
    isProcessing_ = value;
    Q_EMIT isProcessingChanged();
}

void AppState::setIsProcessingNewFiles(bool value) {
    if (isProcessingNewFiles_ == value) return;
    isProcessingNewFiles_ = value;
    Q_EMIT isProcessingNewFilesChanged();
}

void AppState::setIsGeneratingCategories(bool generating) {
    if (isGeneratingCategories_ == generating) return;
    isGeneratingCategories_ = generating;
    Q_EMIT isGeneratingCategoriesChanged();
}

void AppState::setProcessingProgress(int value) {
    processingProgress_ = value;
    Q_EMIT processingProgressChanged();
}

void AppState::setTotalFilesToProcess(int value) {
    totalFilesToProcess_ = value;
    Q_EMIT totalFilesToProcessChanged();
}

void AppState::setHighlightedFileURLs(const QSet<QUrl>& urls) {
    highlightedFileURLs_ = urls;
    Q_EMIT highlightedFileURLsChanged();
}

bool AppState::useLazyCategoryStore() const { return settingsManager_->useLazyCategoryStore(); }

BaseDirectoryLookup AppState::baseDirectoryLookup() const {
    // The returned function holds a plain pointer to the settings manager and must not outlive
    // this object.
    SettingsManager* settings = settingsManager_.get();
    return [settings](const QString& name) { return settings->getBaseDirectory(name); };
}

// Looks at the whole list, not the filtered one: a search that hides the movable rows does not
// change the answer. An empty list gives false.
bool AppState::hasMovableFiles() const {
    return std::any_of(suggestions_.cbegin(), suggestions_.cend(), &FileOperationsManager::isMovable);
}

// ---- Search filter ---------------------------------------------------------

// The filter works on the lists as they are now; a newer schedule replaces a
// pending one, so typing filters once per pause.
void AppState::updateFilteredSuggestions(bool debounce) {
    // Both snapshots are taken on each call, so a list change while a typed search is waiting
    // filters with the new text at once instead of after the pause.
    filterSnapshot_ = suggestions_;
    filterTextSnapshot_ = searchText_;
    filterTimer_.start(debounce ? searchDelayMs : 0);
}

void AppState::runPendingFilter() {
    filteredSuggestions_ =
        SearchFilterManager::filterSuggestions(filterSnapshot_, filterTextSnapshot_, baseDirectoryLookup());
    // Dropped so that the shared list data is not held until the next pass;
    // updateFilteredSuggestions fills it again before it starts the timer.
    filterSnapshot_.clear();
    Q_EMIT filteredSuggestionsChanged();
}

// ---- Intake ------------------------------------------------------------------

void AppState::handleDroppedFiles(const QList<QUrl>& urls) {
    // The cap comes before the sort, so it keeps the first files in the order extracted, not by
    // date. With a cap of 2, files A, B and C leave A and B to be sorted.
    const QList<FileItem> files = FileProcessingHelper::sortFilesByDate(
        withinCap(FileProcessingHelper::extractSupportedFiles(urls), fileCap(config_)));
    setSelectedFiles(files);
    if (files.isEmpty()) {
        // The listed files are gone, so nothing of an earlier run may land.
        startNewEpoch();
        updateRunFlags();
        return;
    }
    processFiles();
}

void AppState::showFilePicker() {
    // The answer may come after this object is gone, so the callback holds a QPointer and tests
    // it.
    FileInputManager::showFilePicker(panels_, [self = QPointer<AppState>(this)](const QList<QUrl>& urls) {
        if (self) self->handleDroppedFiles(urls);
    });
}

void AppState::addMoreFiles() {
    FileInputManager::showFilePicker(panels_, [self = QPointer<AppState>(this)](const QList<QUrl>& urls) {
        if (self) self->handleAdditionalFiles(urls);
    });
}

void AppState::handleAdditionalFiles(const QList<QUrl>& urls) {
    const auto split =
        FileProcessingHelper::findDuplicates(FileProcessingHelper::extractSupportedFiles(urls), selectedFiles_);
    // Duplicates are split off before the cap and do not use it up: with a cap of 3, two
    // duplicates and four new files still give three additions. The cap holds for one addition,
    // not for the whole list.
    const QList<FileItem> unique = withinCap(split.newFiles, fileCap(config_));

    if (!split.duplicates.isEmpty()) highlightDuplicateFiles(split.duplicates);

    const auto additions = FileInputManager::handleAdditionalFiles(unique, selectedFiles_);
    // When nothing is new the list is not signalled and no run starts; duplicates have already
    // been highlighted above.
    if (additions.newFiles.isEmpty()) return;
    setSelectedFiles(additions.allFiles);
    processNewFiles(additions.newFiles);
}

void AppState::highlightDuplicateFiles(const QList<QUrl>& urls) {
    // Added to the highlights already shown, so those of an earlier call stay until their own
    // timer takes them away.
    QSet<QUrl> highlighted = highlightedFileURLs_;
    for (const QUrl& url : urls) highlighted.insert(url);
    setHighlightedFileURLs(highlighted);
    // Not counted: a second highlight of the same file ends with the first.
    QTimer::singleShot(highlightDurationMs, Qt::PreciseTimer, this, [this, urls] {
        // Works on the set as it is when the timer fires, taking out only this call's files. With
        // this as context, the timer does nothing once the object is destroyed.
        setHighlightedFileURLs(StateCoordinationManager::removeHighlightedFiles(urls, highlightedFileURLs_));
    });
}

// ---- Runs ----------------------------------------------------------------------

void AppState::startNewEpoch() {
    // Tickets given out before this no longer match the epoch. The id sets are emptied here
    // because stale runs stop without calling finishRun; the caller must then call updateRunFlags.
    ++epoch_;
    batchRuns_.clear();
    addedRuns_.clear();
}

void AppState::updateRunFlags() {
    // The flags follow from the sets, so with two runs of added files the second one keeps
    // isProcessingNewFiles on after the first has finished.
    setIsProcessing(!batchRuns_.isEmpty());
    setIsProcessingNewFiles(!addedRuns_.isEmpty());
}

// Ids come from one counter for both kinds of run, so the id can be in only one of the two sets
// and removing it from both is harmless.
void AppState::finishRun(const RunTicket& run) {
    if (!isCurrent(run)) return;
    batchRuns_.remove(run.id);
    addedRuns_.remove(run.id);
    updateRunFlags();
}

// A run that starts while others of the same list still go on adds its files
// to theirs instead of resetting the count under them.
void AppState::beginCounting(int files) {
    // The calling run must already be in its set, so a size above 1 means another one is under
    // way. With 4 of 10 files done, adding 3 gives 4 of 13; a run on its own with 3 files starts
    // at 0 of 3.
    if (batchRuns_.size() + addedRuns_.size() > 1) {
        setTotalFilesToProcess(totalFilesToProcess_ + files);
        return;
    }
    setProcessingProgress(0);
    setTotalFilesToProcess(files);
}

// Called once for each classified file, before its batch is returned, so the progress can run
// ahead of the rows in suggestions_. A tick from a stale run is ignored and cannot raise the count
// of a newer one.
SuggestionCallback AppState::progressTick(const RunTicket& run) {
    return [self = QPointer<AppState>(this), run](const FileSuggestion&) {
        if (self && self->isCurrent(run)) self->setProcessingProgress(self->processingProgress_ + 1);
    };
}

void AppState::processFiles() {
    if (selectedFiles_.isEmpty()) return;
    const QList<FileItem> files = selectedFiles_;

    // The new epoch comes before the list is emptied, so no earlier run can add to it. The run's
    // id goes in before the flags are updated, so isProcessing does not drop to false when one run
    // replaces another.
    startNewEpoch();
    const RunTicket run{epoch_, ++nextRunId_};
    batchRuns_.insert(run.id);
    updateRunFlags();
    beginCounting(static_cast<int>(files.size()));
    setSuggestions({});

    // Arguments are named first: gcc 12 may destroy a temporary passed by
    // value to a coroutine twice.
    QPointer<AppState> self(this);
    Classifier classifier = classifier_;
    // The returned task is not kept: a QCoro coroutine starts at once and goes on after its task
    // object is gone.
    runBatches(std::move(self), run, files, std::move(classifier));
}

QCoro::Task<void> AppState::runBatches(QPointer<AppState> self, RunTicket run, QList<FileItem> files,
                                       Classifier classifier) {
    // Tests self first, because isCurrent needs a living object. It must be asked after every
    // co_await, since the lists may have been cleared or the object destroyed meanwhile.
    const auto stale = [&] { return !self || !self->isCurrent(run); };
    const SuggestionCallback tick = self->progressTick(run);
    constexpr int batch = AIProcessingManager::batchSize;

    // The first batch shows before the rest is started, without a pause.
    QList<FileItem> firstFiles = files.mid(0, batch);
    QCoro::Task<QList<FileSuggestion>> firstBatch =
        AIProcessingManager::processAllFiles(std::move(firstFiles), classifier, tick);
    const QList<FileSuggestion> first = co_await std::move(firstBatch);
    if (stale()) co_return;
    // Appends to the list as it is now, not to a copy from the start, so edits made while the
    // batch was classified stay.
    self->setSuggestions(self->suggestions_ + first);

    // With a batch size of 3, eight files go as 3, 3 and 2, since mid() shortens the last batch.
    // Three files or fewer never enter this loop.
    for (qsizetype start = batch; start < files.size(); start += batch) {
        QList<FileItem> batchFiles = files.mid(start, batch);
        QCoro::Task<QList<FileSuggestion>> nextBatch =
            AIProcessingManager::processAllFiles(std::move(batchFiles), classifier, tick);
        const QList<FileSuggestion> results = co_await std::move(nextBatch);
        if (stale()) co_return;
        self->setSuggestions(self->suggestions_ + results);
        // The pause also follows the last batch, so the run finishes a little after its last rows
        // appear.
        QCoro::Task<> pause = sleepAtLeast(std::chrono::milliseconds(batchPauseMs));
        co_await std::move(pause);
        if (stale()) co_return;
    }
    self->finishRun(run);
}

void AppState::processNewFiles(const QList<FileItem>& newFiles) {
    // Joins the current epoch instead of starting one, so a run over the dropped files goes on
    // beside it. A later drop or clear makes both stale.
    const RunTicket run{epoch_, ++nextRunId_};
    addedRuns_.insert(run.id);
    updateRunFlags();
    beginCounting(static_cast<int>(newFiles.size()));

    QPointer<AppState> self(this);
    // A copy from the start of the run, used only to skip files that already have a suggestion.
    // The result is not merged into it.
    QList<FileSuggestion> existing = suggestions_;
    Classifier classifier = classifier_;
    runNewFiles(std::move(self), run, newFiles, std::move(existing), std::move(classifier));
}

QCoro::Task<void> AppState::runNewFiles(QPointer<AppState> self, RunTicket run, QList<FileItem> newFiles,
                                        QList<FileSuggestion> existing, Classifier classifier) {
    const SuggestionCallback tick = self->progressTick(run);
    QCoro::Task<QList<FileSuggestion>> classifying = AIProcessingManager::classifyNewFiles(
        std::move(newFiles), std::move(existing), std::move(classifier), tick);
    const QList<FileSuggestion> fresh = co_await std::move(classifying);
    if (!self || !self->isCurrent(run)) co_return;
    // Merged into the list as it is now, so that moves, removals and choices
    // made while the files were classified stay.
    self->setSuggestions(AIProcessingManager::mergeNewSuggestions(fresh, self->suggestions_));
    self->finishRun(run);
}

// ---- Moves and reverts -----------------------------------------------------

void AppState::moveFiles() {
    later([this] {
        const BaseDirectoryLookup lookup = baseDirectoryLookup();
        // Every row is checked before the first file is moved, so the flags tell what was on disk
        // beforehand and not what this move itself put there.
        QList<FileSuggestion> refreshed = suggestions_;
        for (FileSuggestion& suggestion : refreshed) {
            // A moved row's file is meant to be gone from its source.
            if (suggestion.file.isMoved) continue;
            suggestion.fileExists = SafeFileMove::isRegularFile(suggestion.file.url.toLocalFile());
            const auto target = FileOperationsManager::targetFor(suggestion, lookup);
            suggestion.fileExistsAtDestination = SafeFileMove::exists(target.file.toLocalFile());
        }
        setSuggestions(refreshed);

        // Gets the rows with their fresh flags. The lists are replaced in order afterwards: the
        // sync reads selectedFiles_, so setSelectedFiles must have stored the moved files first.
        const auto result = FileOperationsManager::moveFiles(refreshed, selectedFiles_, recentMoves_, lookup);
        setSelectedFiles(result.updatedFiles);
        setRecentMoves(result.recentMoves);
        setSuggestions(SuggestionSyncManager::syncSuggestionsAfterMove(refreshed, selectedFiles_));
    });
}

void AppState::moveSingleFile(const FileSuggestion& suggestion) {
    later([this, suggestion] {
        // A moved row offers Revert, not Move: moving it again could only
        // fail and mark it missing.
        const auto current = std::find_if(suggestions_.cbegin(), suggestions_.cend(),
                                          [&](const FileSuggestion& s) { return s.id == suggestion.id; });
        // Both the passed copy and the current row are looked at, since the copy may be older than
        // the list. If two requests for a row are queued, the second can still carry an unmoved
        // copy after the first has moved the file.
        if (suggestion.file.isMoved || (current != suggestions_.cend() && current->file.isMoved)) return;

        const BaseDirectoryLookup lookup = baseDirectoryLookup();
        // Asked before the move: after a successful one the source is gone and the target is
        // taken, so the same checks would then say the opposite.
        const bool sourceExisted = SafeFileMove::isRegularFile(suggestion.file.url.toLocalFile());
        const bool targetExisted =
            SafeFileMove::exists(FileOperationsManager::targetFor(suggestion, lookup).file.toLocalFile());

        const auto result =
            FileOperationsManager::moveSingleFile(suggestion, selectedFiles_, recentMoves_, lookup);
        setSelectedFiles(result.updatedFiles);
        setRecentMoves(result.recentMoves);

        QList<FileSuggestion> list =
            SuggestionSyncManager::syncSingleSuggestionAfterMove(suggestions_, selectedFiles_, suggestion.id);
        const auto row = findById(list, suggestion.id);
        // The row may have been removed before this queued call ran; then there is no row to mark,
        // but the file and move lists are still updated.
        if (row != list.end()) {
            // What was found just now, also when an earlier check saw otherwise.
            row->fileExists = sourceExisted;
            row->fileExistsAtDestination = targetExisted;
        }
        setSuggestions(list);
    });
}

void AppState::revertSingleFile(const QUrl& sourceURL) {
    later([this, sourceURL] {
        // The entry points into recentMoves_, so it must be used before setRecentMoves replaces
        // that list. Without an entry the destination does not count as empty.
        const auto entry = std::find_if(recentMoves_.cbegin(), recentMoves_.cend(),
                                        [&](const MoveOperation& m) { return m.sourceURL == sourceURL; });
        const bool destinationEmpty =
            entry != recentMoves_.cend() && FileOperationsManager::isDestinationEmpty(*entry);

        const auto result = FileOperationsManager::revertSingleFile(sourceURL, selectedFiles_, recentMoves_);
        setSelectedFiles(result.updatedFiles);
        setRecentMoves(result.recentMoves);

        QList<FileSuggestion> list =
            SuggestionSyncManager::syncSuggestionsAfterRevert(suggestions_, selectedFiles_, sourceURL);
        const auto row = std::find_if(list.begin(), list.end(),
                                      [&](const FileSuggestion& s) { return s.file.url == sourceURL; });
        // Three outcomes: an empty destination marks the file as missing, a row no longer moved is
        // looked up on disk again, and a row still moved keeps its flag.
        if (row != list.end()) {
            // A file back at its source is found again, also after an earlier "not found".
            if (destinationEmpty) row->fileExists = false;
            else if (!row->file.isMoved) row->fileExists = SafeFileMove::isRegularFile(sourceURL.toLocalFile());
        }
        setSuggestions(list);
    });
}

void AppState::revertAllFiles() {
    later([this] {
        const auto result = FileOperationsManager::revertAllFiles(selectedFiles_, recentMoves_);
        // Collects what was really reverted: the moves recorded before, less those still recorded
        // after. With A, B and C before and B left over, the set is A and C. This must happen
        // before setRecentMoves overwrites the old record.
        QSet<QUrl> reverted;
        for (const MoveOperation& move : recentMoves_) reverted.insert(move.sourceURL);
        for (const MoveOperation& move : result.recentMoves) reverted.remove(move.sourceURL);
        setSelectedFiles(result.updatedFiles);
        setRecentMoves(result.recentMoves);
        QList<FileSuggestion> list =
            SuggestionSyncManager::syncSuggestionsAfterMove(suggestions_, selectedFiles_);
        for (FileSuggestion& row : list) {
            // A file back at its source is found again, also after an earlier "not found".
            if (!row.file.isMoved && reverted.contains(row.file.url)) row.fileExists = true;
        }
        setSuggestions(list);
    });
}

// ---- List edits and destination choice -------------------------------------

void AppState::removeSuggestion(const FileSuggestion& suggestion) {
    // Both new lists are worked out from the current ones before either is stored, so the signal
    // for the files cannot affect the result for the suggestions.
    const auto removal = StateCoordinationManager::removeSuggestion(suggestion, selectedFiles_, suggestions_);
    setSelectedFiles(removal.updatedFiles);
    setSuggestions(removal.updatedSuggestions);
}

void AppState::clearAll() {
    // Empties only the lists; files already moved stay where they are, and the record that reverts
    // work from is gone too.
    setSelectedFiles({});
    setRecentMoves({});
    setSuggestions({});
    // Runs still under way belong to files that are no longer listed.
    startNewEpoch();
    updateRunFlags();
}

void AppState::selectAlternativeCategory(const QUuid& suggestionId, const QString& categoryName) {
    // No list comes back when there is nothing to change; then nothing is signalled and no filter
    // pass is started.
    if (auto list =
            StateCoordinationManager::selectAlternativeCategory(suggestions_, suggestionId, categoryName)) {
        setSuggestions(*list);
    }
}

void AppState::selectCustomDestination(const QUuid& suggestionId) {
    // Without panels there is nothing to ask with, so the row stays as it is.
    if (!panels_) return;
    panels_->chooseFolder([self = QPointer<AppState>(this), suggestionId](const QList<QUrl>& urls) {
        // An empty answer leaves the destination alone, and of several folders only the first is
        // used.
        if (!self || urls.isEmpty()) return;
        // Looked up by id in the lists as they are when the answer comes.
        if (auto list = StateCoordinationManager::selectCustomDestination(
                self->suggestions_, suggestionId, urls.first(), self->baseDirectoryLookup())) {
            self->setSuggestions(*list);
        }
    });
}

void AppState::activateCustomDestination(const QUuid& suggestionId) {
    // Needs no panel and changes the list at once, in this call. As above, without a resulting
    // list nothing is published.
    if (auto list = StateCoordinationManager::activateCustomDestination(suggestions_, suggestionId)) {
        setSuggestions(*list);
    }
}

}  // namespace sorvane
