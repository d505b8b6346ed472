#pragma once

#include "app/PanelProvider.h"
#include "app/WorkflowTypes.h"
#include "classification/AppStateLink.h"
#include "extraction/ExtractionConfiguration.h"
#include "model/SettingsManager.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <memory>

namespace sorvane {

// The one state object of the application, on the main thread: the files of
// the current run, their suggestions and the filtered view of them, the
// progress of classification, the move history, the search text and the
// highlighted files. Its actions are the only way the views change this state;
// each hands lists to a stateless workflow class and publishes what comes back.
//
// Every assignment of a published list emits its change signal, also for an
// equal value; assigning `suggestions` or `searchText` schedules the search
// filter (immediately or after a 150 ms pause in typing), which is the only
// writer of `filteredSuggestions`.
//
// Runs are kept apart: starting a new list (a drop on the empty window) or
// clearing the lists makes every earlier run stale. A stale run publishes
// nothing more, touches neither flags nor counters, and stops at its next
// batch boundary.
class AppState : public AppStateLink {
    Q_OBJECT
    Q_PROPERTY(QList<sorvane::FileItem> selectedFiles READ selectedFiles NOTIFY selectedFilesChanged)
    Q_PROPERTY(QList<sorvane::FileSuggestion> suggestions READ suggestions NOTIFY suggestionsChanged)
    Q_PROPERTY(QList<sorvane::FileSuggestion> filteredSuggestions READ filteredSuggestions NOTIFY
                   filteredSuggestionsChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(bool isProcessingNewFiles READ isProcessingNewFiles NOTIFY isProcessingNewFilesChanged)
    Q_PROPERTY(bool isGeneratingCategories READ isGeneratingCategories NOTIFY isGeneratingCategoriesChanged)
    Q_PROPERTY(int processingProgress READ processingProgress NOTIFY processingProgressChanged)
    Q_PROPERTY(int totalFilesToProcess READ totalFilesToProcess NOTIFY totalFilesToProcessChanged)
    Q_PROPERTY(QList<sorvane::MoveOperation> recentMoves READ recentMoves NOTIFY recentMovesChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QSet<QUrl> highlightedFileURLs READ highlightedFileURLs NOTIFY highlightedFileURLsChanged)
    Q_PROPERTY(bool hasMovableFiles READ hasMovableFiles NOTIFY suggestionsChanged)

public:
    static constexpr int searchDelayMs = 150;
    static constexpr int highlightDurationMs = 2000;
    static constexpr int batchPauseMs = 500;

    // The application's state object with the real classification service.
    explicit AppState(QObject* parent = nullptr);
    // The same with another classifier (tests). attach, when set, runs last,
    // as the real service's hand-over of the state object does.
    explicit AppState(Classifier classifier, QObject* parent = nullptr,
                      std::function<void(AppStateLink*)> attach = {});
    ~AppState() override;

    // Published fields.
    const QList<FileItem>& selectedFiles() const { return selectedFiles_; }
    const QList<FileSuggestion>& suggestions() const { return suggestions_; }
    const QList<FileSuggestion>& filteredSuggestions() const { return filteredSuggestions_; }
    bool isProcessing() const { return isProcessing_; }
    bool isProcessingNewFiles() const { return isProcessingNewFiles_; }
    bool isGeneratingCategories() const { return isGeneratingCategories_; }
    int processingProgress() const { return processingProgress_; }
    int totalFilesToProcess() const { return totalFilesToProcess_; }
    const QList<MoveOperation>& recentMoves() const { return recentMoves_; }
    const QString& searchText() const { return searchText_; }
    const QSet<QUrl>& highlightedFileURLs() const { return highlightedFileURLs_; }

    // The search field's two-way binding.
    void setSearchText(const QString& text);

    // Whether some row can be moved now: its file is in place, nothing is at
    // its target, and it was not moved already.
    bool hasMovableFiles() const;

    SettingsManager& settingsManager() const { return *settingsManager_; }
    const ExtractionConfiguration& config() const { return config_; }
    const Classifier& classifier() const { return classifier_; }
    // Where the resolved destination folders come from (the settings).
    BaseDirectoryLookup baseDirectoryLookup() const;

    // The open panels; without them the panel actions do nothing.
    void setPanelProvider(PanelProvider* panels) { panels_ = panels; }

    // AppStateLink: the classification service's access.
    void setIsGeneratingCategories(bool generating) override;
    bool useLazyCategoryStore() const override;

    // Intake.
    void handleDroppedFiles(const QList<QUrl>& urls);
    void showFilePicker();
    void addMoreFiles();
    void handleAdditionalFiles(const QList<QUrl>& urls);
    void highlightDuplicateFiles(const QList<QUrl>& urls);

    // Classification.
    void processFiles();
    void processNewFiles(const QList<FileItem>& newFiles);

    // Moves and reverts: each starts its work on the main thread and returns.
    void moveFiles();
    void moveSingleFile(const FileSuggestion& suggestion);
    // Undoes the move of the file found at sourceURL (a row's file URL).
    void revertSingleFile(const QUrl& sourceURL);
    void revertAllFiles();

    // List edits and destination choice.
    void removeSuggestion(const FileSuggestion& suggestion);
    void clearAll();
    void selectAlternativeCategory(const QUuid& suggestionId, const QString& categoryName);
    void selectCustomDestination(const QUuid& suggestionId);
    void activateCustomDestination(const QUuid& suggestionId);

    // Assignments of the published lists, used by the actions. Each emits its
    // change signal; suggestions also schedule the filter.
    void setSelectedFiles(const QList<FileItem>& files);
    void setSuggestions(const QList<FileSuggestion>& suggestions);
    void setRecentMoves(const QList<MoveOperation>& moves);

Q_SIGNALS:
    void selectedFilesChanged();
    void suggestionsChanged();
    void filteredSuggestionsChanged();
    void isProcessingChanged();
    void isProcessingNewFilesChanged();
    void isGeneratingCategoriesChanged();
    void processingProgressChanged();
    void totalFilesToProcessChanged();
    void recentMovesChanged();
    void searchTextChanged();
    void highlightedFileURLsChanged();

private:
    struct RunTicket {
        quint64 epoch = 0;
        quint64 id = 0;
    };

    static QCoro::Task<void> runBatches(QPointer<AppState> self, RunTicket run, QList<FileItem> files,
                                        Classifier classifier);
    static QCoro::Task<void> runNewFiles(QPointer<AppState> self, RunTicket run, QList<FileItem> newFiles,
                                         QList<FileSuggestion> existing, Classifier classifier);

    bool isCurrent(const RunTicket& run) const { return run.epoch == epoch_; }
    SuggestionCallback progressTick(const RunTicket& run);
    // Makes every running run stale.
    void startNewEpoch();
    void finishRun(const RunTicket& run);
    void updateRunFlags();
    void beginCounting(int files);

    void updateFilteredSuggestions(bool debounce);
    void runPendingFilter();

    void setIsProcessing(bool value);
    void setIsProcessingNewFiles(bool value);
    void setProcessingProgress(int value);
    void setTotalFilesToProcess(int value);
    void setHighlightedFileURLs(const QSet<QUrl>& urls);

    // Runs fn after the caller has returned, unless this object is gone.
    template <typename Fn>
    void later(Fn fn);

    QList<FileItem> selectedFiles_;
    QList<FileSuggestion> suggestions_;
    QList<FileSuggestion> filteredSuggestions_;
    bool isProcessing_ = false;
    bool isProcessingNewFiles_ = false;
    bool isGeneratingCategories_ = false;
    int processingProgress_ = 0;
    int totalFilesToProcess_ = 0;
    QList<MoveOperation> recentMoves_;
    QString searchText_;
    QSet<QUrl> highlightedFileURLs_;

    std::unique_ptr<SettingsManager> settingsManager_;
    Classifier classifier_;
    ExtractionConfiguration config_;
    PanelProvider* panels_ = nullptr;

    // The pending filter: the newest schedule replaces an older one.
    QTimer filterTimer_;
    QList<FileSuggestion> filterSnapshot_;
    QString filterTextSnapshot_;

    quint64 epoch_ = 0;
    quint64 nextRunId_ = 0;
    QSet<quint64> batchRuns_;  // runs of processFiles in the current epoch
    QSet<quint64> addedRuns_;  // runs of processNewFiles in the current epoch
};

// The single place where the application's classifier is built (the on-device
// model service); attach hands it the state object.
struct DefaultClassifier {
    Classifier classifier;
    std::function<void(AppStateLink*)> attach;
};
DefaultClassifier makeDefaultClassifier();

}  // namespace sorvane
