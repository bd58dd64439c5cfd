#pragma once

#include "models/card/secure_element.h"
#include "models/esdc/tax_config.h"
#include "utils/helpers.h"

#include <QString>

#include <string>

namespace korvena {

// The configured environment of the inserted card. Built by the environment service; only its tax
// configuration and verification URL are replaced later.
struct Environment
{
    std::string uid;              // the secure element's UID
    QString hostFolder;           // data-root folder of the card's back end
    QString uidFolder;            // the card's own folder inside hostFolder
    RsaPublicKey taxCorePublicKey;
    std::string deviceSerialNumber;
    std::string verificationUrl;  // "root" endpoint of the environment parameters, or empty
    TaxConfig taxConfig;
    SecureElement secureElement;

    // UID, both folders on disk, verification URL, a tax group, device serial and a verified PIN.
    [[nodiscard]] bool isValid() const { return isComplete() && hasFolders(); }
    // All of that but the folders, which cost a look at the disk each.
    [[nodiscard]] bool isComplete() const;
    [[nodiscard]] bool hasFolders() const;
};

} // namespace korvena
