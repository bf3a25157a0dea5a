// The screenshot harness's windows of the two offers (test-only): the product offer with its
// "do not show again" box cleared and ticked, the partner browser offer with both choices ticked
// (as it opens) and with both cleared (its button hidden).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "MorvikBrowserDlg.h"
#include "OzvYixInstallerDlg.h"

namespace quibgui_shots {

inline std::unique_ptr<QDialog> ProductOfferShot(bool ticked) {
  auto dialog = std::make_unique<OzvYixInstallerDlg>();
  dialog->findChild<QCheckBox*>(QStringLiteral("checkDontShowAgain"))->setChecked(ticked);
  return dialog;
}

inline std::unique_ptr<QDialog> PartnerOfferShot(bool ticked) {
  auto dialog = std::make_unique<MorvikBrowserDlg>();
  for (const char* name : {"checkMorvikBrowser", "checkMorvikService"})
    dialog->findChild<QCheckBox*>(QLatin1String(name))->setChecked(ticked);
  return dialog;
}

inline const std::map<QString, std::function<std::unique_ptr<QDialog>()>>& OfferShots() {
  static const std::map<QString, std::function<std::unique_ptr<QDialog>()>> shots = {
      {QStringLiteral("offer_product"), [] { return ProductOfferShot(false); }},
      {QStringLiteral("offer_product_ticked"), [] { return ProductOfferShot(true); }},
      {QStringLiteral("offer_partner"), [] { return PartnerOfferShot(true); }},
      {QStringLiteral("offer_partner_cleared"), [] { return PartnerOfferShot(false); }},
  };
  return shots;
}

}  // namespace quibgui_shots
