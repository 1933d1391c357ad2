# Build settings: the backend project's options, the function endpoints, the notification
# identity and the service's contact data. Their defaults point at the local cloud on loopback;
# a production build passes its own values with -D. They end up in one generated header.

set(VANTOR_VERSION_TEXT "1.0.23+44" CACHE STRING "Program version shown to the user")
set(VANTOR_COMPANY_NAME "Vantor Health" CACHE STRING "Maker's company name (names the per-user data folder)")
set(VANTOR_PRODUCT_NAME "vantor" CACHE STRING "Product name (names the per-user data folder)")
set(VANTOR_LEGAL_COPYRIGHT "Copyright (C) 2026 Vantor Health. All rights reserved." CACHE STRING "Legal notice")
set(VANTOR_ABOUT_CREDIT_LINE "Developed by Vantor Health" CACHE STRING "Credit line of the about dialog")

# Backend project options.
set(VANTOR_FIREBASE_API_KEY "AIzaSyVantorLocalDevelopmentKey00000000" CACHE STRING "Web API key")
set(VANTOR_FIREBASE_APP_ID "1:100000000000:web:0000000000000000000000" CACHE STRING "Application identifier")
set(VANTOR_FIREBASE_MESSAGING_SENDER_ID "100000000000" CACHE STRING "Messaging sender identifier")
set(VANTOR_FIREBASE_PROJECT_ID "vantor-local" CACHE STRING "Project identifier")
set(VANTOR_FIREBASE_AUTH_DOMAIN "vantor-local.firebaseapp.com" CACHE STRING "Authentication domain")
set(VANTOR_FIREBASE_DATABASE_URL "https://vantor-local-default-rtdb.firebaseio.com" CACHE STRING "Realtime-database URL")
set(VANTOR_FIREBASE_STORAGE_BUCKET "vantor-local.appspot.com" CACHE STRING "Storage bucket")
set(VANTOR_FIREBASE_MEASUREMENT_ID "G-VANTOR0000" CACHE STRING "Analytics measurement identifier")

# Where the client finds the backend. Empty endpoints mean the production Google hosts.
set(VANTOR_FIRESTORE_ENDPOINT "127.0.0.1:47080" CACHE STRING "Document database gRPC endpoint (host:port)")
set(VANTOR_HTTP_ENDPOINT "http://127.0.0.1:47081" CACHE STRING "Base of the sign-in and file storage REST paths")
set(VANTOR_FUNCTIONS_REGION "me-central1" CACHE STRING "Region of the backend's functions")
set(VANTOR_FUNCTIONS_BASE_URL "http://127.0.0.1:47081/vantor-local/me-central1" CACHE STRING "Base URL of the callable functions")

# Desktop notification identity.
set(VANTOR_NOTIFICATION_DISPLAY_NAME "Vantor" CACHE STRING "Notification display name")
set(VANTOR_NOTIFICATION_APP_USER_MODEL_ID "com.vantor.pharmacist" CACHE STRING "Application identity of notifications")
set(VANTOR_NOTIFICATION_ACTIVATOR_GUID "6f1f3c52-8f0e-4a7a-9f43-2f6a3e0b9c11" CACHE STRING "Notification activator GUID")

# The service's contact data and pages.
set(VANTOR_SUPPORT_CONTACT_NAME "إدارة Vantor" CACHE STRING "Support contact name")
set(VANTOR_SUPPORT_PHONE_NUMBER "07700000000" CACHE STRING "Administration phone number")
set(VANTOR_SUPPORT_EMAIL_ADDRESS "support@vantor.example" CACHE STRING "Support e-mail address")
set(VANTOR_PRIVACY_POLICY_URL "https://vantor.example/privacy" CACHE STRING "Privacy policy page")
set(VANTOR_OFFICIAL_WEBSITE_URL "https://vantor.example" CACHE STRING "Official website")
set(VANTOR_ACCOUNT_DELETION_URL "https://vantor.example/delete-account" CACHE STRING "Account deletion page")
set(VANTOR_WHATSAPP_WEB_HOST "wa.me" CACHE STRING "Host of WhatsApp web links")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/vantor/build_settings.h @ONLY)
add_library(vantor_build_settings INTERFACE)
target_include_directories(vantor_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
