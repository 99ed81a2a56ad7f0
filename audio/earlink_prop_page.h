#pragma once
// The Earlink control's property page, "EARLINKUI.EarlinkUIPropPage.1" (dialog 200, caption
// "General"). The control keeps no settings a page could change, so the page is empty; it is
// registered and listed so that a host's property frame shows the control's General tab.
#include "platform/com/com.h"

namespace cam::audio {

inline constexpr com::Guid kEarlinkPropPageClsid = com::make_guid("{2C9F64FA-FFE1-4A88-BD38-9532A31D3833}");
inline constexpr const char* kEarlinkPropPageProgId = "EARLINKUI.EarlinkUIPropPage.1";
inline constexpr const char* kEarlinkPropPageCaption = "General";
inline constexpr int kEarlinkPropPageDialog = 200;

com::HRESULT create_earlink_prop_page(const com::Guid& iid, void** out);
const com::ClassRecord& earlink_prop_page_record();

}  // namespace cam::audio
